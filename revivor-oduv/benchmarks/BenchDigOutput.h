#pragma once

// The dig answer the benchmarks parse and show: generated, so that any size
// can be asked for, in the shape dig 9.18 prints.

#include <cstddef>
#include <string>

namespace bench {

// A dig answer with `records` answer lines of mixed types, shaped as dig
// 9.18 prints them.
inline std::string digOutput(std::size_t records)
{
    std::string text = "; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 5353 bulk.test ANY\n"
                       "; (1 server found)\n"
                       ";; global options: +cmd\n"
                       ";; Got answer:\n"
                       ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 41096\n"
                       ";; flags: qr aa rd ra; QUERY: 1, ANSWER: "
        + std::to_string(records)
        + ", AUTHORITY: 0, ADDITIONAL: 1\n\n"
          ";; OPT PSEUDOSECTION:\n"
          "; EDNS: version: 0, flags:; udp: 1232\n"
          ";; QUESTION SECTION:\n"
          ";bulk.test.\t\t\tIN\tANY\n\n"
          ";; ANSWER SECTION:\n";
    for (std::size_t i = 0; i < records; ++i) {
        const std::string host = "host" + std::to_string(i) + ".bulk.test.";
        switch (i % 5) {
        case 0:
            text += host + "\t300\tIN\tA\t10." + std::to_string(i / 65536 % 256) + "."
                + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "\n";
            break;
        case 1:
            text += host + "\t300\tIN\tAAAA\tfd00::" + std::to_string(i % 9999) + "\n";
            break;
        case 2:
            text += host + "\t3600\tIN\tMX\t10 mail" + std::to_string(i) + ".bulk.test.\n";
            break;
        case 3:
            text += host + "\t60\tIN\tTXT\t\"v=spf1 ip4:10.0.0.0/8  -all\" \"part two\"\n";
            break;
        default:
            text += host + "\t86400\tIN\tCNAME\ttarget" + std::to_string(i) + ".bulk.test.\n";
            break;
        }
    }
    text += "\n;; Query time: 3 msec\n"
            ";; SERVER: 127.0.0.1#5353(127.0.0.1) (UDP)\n"
            ";; WHEN: Mon Jan 01 00:00:00 UTC 2024\n"
            ";; MSG SIZE  rcvd: 65535\n";
    return text;
}

} // namespace bench
