#pragma once

namespace pf {

// The kinds of Wi-Fi event a delegate can ask a WiFiProvider for. The two
// connection events (interrupted, invalidated) come whenever any is on.
enum class WiFiEventType {
    PowerDidChange,
    SsidDidChange,
    BssidDidChange,
    CountryCodeDidChange,
    LinkDidChange,
    ModeDidChange,
};

} // namespace pf
