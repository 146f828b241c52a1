// Generic-netlink messages of the nl80211 family, as the kernel sends them.
#include <pf/Nl80211StateParser.h>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using pf::Nl80211StateParser;
    const Nl80211StateParser::Bytes message(data, size);
    pf::WiFiInterfaceState state;
    Nl80211StateParser::applyInterface(message, state);
    Nl80211StateParser::applyBss(message, state);
    Nl80211StateParser::applyStation(message, state);
    Nl80211StateParser::applySurvey(message, state);
    Nl80211StateParser::applyRegulatory(message, state);
    Nl80211StateParser::parseEvent(message);
    // Information elements of a scan result, with the capability bits first.
    if (size >= 2)
        Nl80211StateParser::securityFor(message.subspan(2),
                                        static_cast<std::uint16_t>(data[0] << 8 | data[1]));
    return 0;
}
