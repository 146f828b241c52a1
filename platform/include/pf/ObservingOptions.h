#pragma once

namespace pf {

// What an observer wants to hear about a key. Combine with `|`.
enum ObservingOptions : unsigned {
    ObservingOptionNone = 0,
    // The value after the change (read through the key's registered getter).
    ObservingOptionNew = 0x01,
    // The value before the change, read when the change was announced.
    ObservingOptionOld = 0x02,
    // One notice at once, while the observer is being added.
    ObservingOptionInitial = 0x04,
    // A notice before the change as well as after it.
    ObservingOptionPrior = 0x08,
};

constexpr ObservingOptions operator|(ObservingOptions a, ObservingOptions b)
{
    return static_cast<ObservingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

constexpr bool hasOption(ObservingOptions options, ObservingOptions option)
{
    return (static_cast<unsigned>(options) & static_cast<unsigned>(option)) != 0;
}

} // namespace pf
