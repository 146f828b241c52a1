#pragma once

// What a ping record stands for.
enum PingPacketStatus : long {
    PingPacketStatusSent = 0, // a request that was sent
    PingPacketStatusSendFailed = 1, // a request whose send failed
    PingPacketStatusResponseReceived = 2, // a reply, with its request's data
    PingPacketStatusUnexpected = 3, // a packet that is no valid reply to the runner
};
