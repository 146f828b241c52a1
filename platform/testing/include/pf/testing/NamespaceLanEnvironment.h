#pragma once

#include "pf/testing/NamespaceLan.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace pf::testing {

// A test program's LAN of namespaces, built and entered before any test
// (and any thread) runs: register it once at namespace scope with add().
// Tests skip with whyNot() when lan() is null.
class NamespaceLanEnvironment : public ::testing::Environment
{
public:
    // Runs in the scanner's namespace setting, after the LAN is built and
    // before the process enters it (routes, extra links); false, with the
    // reason, leaves the program without a LAN.
    using Prepare = std::function<bool(NamespaceLan &lan, std::string *whyNot)>;

    static NamespaceLanEnvironment *add(NamespaceLan::Options options, Prepare prepare = {});

    NamespaceLanEnvironment(NamespaceLan::Options options, Prepare prepare);

    NamespaceLan *lan() const { return m_entered ? m_lan.get() : nullptr; }
    const std::string &whyNot() const { return m_whyNot; }

    void SetUp() override;
    void TearDown() override;

private:
    NamespaceLan::Options m_options;
    Prepare m_prepare;
    std::unique_ptr<NamespaceLan> m_lan;
    bool m_entered = false;
    std::string m_whyNot = "the LAN was not set up";
};

} // namespace pf::testing
