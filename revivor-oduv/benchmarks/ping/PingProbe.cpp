// A ping run as a whole process, with only the library's code: the
// whole-process side of the ping benchmark. Usage: COUNT INTERVAL PAYLOAD
// HOST. Prints one summary line as `ping -q` does ("rtt min/avg/max = ...")
// and exits 1 when the run failed or got no reply.
#include <Kestrane/Pinger.h>

#include <pf/RunLoop.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

namespace {

class Collector : public PingerDelegate
{
public:
    std::vector<double> replyMilliseconds;
    bool finished = false;
    bool failed = false;

    void pingerDidFinish(Pinger &) override
    {
        finished = true;
        pf::RunLoop::current()->stop();
    }
    void didFailWithError(Pinger &, const pf::Error &) override
    {
        failed = true;
        pf::RunLoop::current()->stop();
    }
    void didReceivePingResponsePacket(Pinger &, const std::shared_ptr<PingPacket> &packet) override
    {
        replyMilliseconds.push_back(packet->timeInterval() * 1000.0);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const unsigned long count = std::strtoul(argv[1], nullptr, 10);
    const double interval = std::strtod(argv[2], nullptr);
    const unsigned long payload = std::strtoul(argv[3], nullptr, 10);
    auto collector = std::make_shared<Collector>();
    auto pinger = Pinger::create(argv[4]);
    pinger->setDelegate(collector);
    if (!pinger->startWithPingCount(count, payload + PingHeaderSize, interval,
                                    PingerTimeoutDisabled))
        return 1;
    pf::RunLoop::current()->runMode(pf::kRunLoopDefaultMode, double(count) * interval + 30.0);
    pinger->stop();
    const std::vector<double> &times = collector->replyMilliseconds;
    if (collector->failed || !collector->finished || times.empty())
        return 1;
    const double sum = std::accumulate(times.begin(), times.end(), 0.0);
    std::printf("rtt min/avg/max = %.3f/%.3f/%.3f ms\n",
                *std::min_element(times.begin(), times.end()), sum / double(times.size()),
                *std::max_element(times.begin(), times.end()));
    return 0;
}
