#pragma once

#include "pf/testing/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf::testing {

// Runs a whole test program inside one network namespace of its own,
// entered before any thread exists, so that every thread the program later
// starts (monitors, resolvers, servers) sees the same links. `prepare` runs
// first (environment variables that must be set before threads); then the
// namespace is made, the `ip` commands run in it and the process enters
// it. Where the machine does not allow it, ready() is false and whyNot()
// tells why; tests then skip.
class ProcessNamespaceEnvironment : public ::testing::Environment
{
public:
    explicit ProcessNamespaceEnvironment(std::vector<std::string> commands,
                                         std::function<void()> prepare = {});

    // Registers one with the test framework, which owns it.
    static ProcessNamespaceEnvironment *add(std::vector<std::string> commands,
                                            std::function<void()> prepare = {});

    void SetUp() override;
    void TearDown() override;

    bool ready() const { return m_namespace != nullptr; }
    const std::string &whyNot() const { return m_whyNot; }
    const NetworkNamespace &ns() const { return *m_namespace; }

private:
    std::vector<std::string> m_commands;
    std::function<void()> m_prepare;
    std::unique_ptr<NetworkNamespace> m_namespace;
    std::string m_whyNot;
};

} // namespace pf::testing
