#pragma once

#include "pf/testing/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pf::testing {

// Base of tests that run against the real kernel inside a network namespace
// of their own: SetUp makes the namespace, or skips the test, with the
// reason, where this machine does not allow it.
class NamespaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string whyNot;
        m_namespace = NetworkNamespace::create(&whyNot);
        if (!m_namespace)
            GTEST_SKIP() << "no network namespace: " << whyNot;
    }

    // Runs `ip` commands in the namespace; the test fails at the first that does.
    void setUpOrFail(const std::vector<std::string> &commands)
    {
        std::string failure;
        ASSERT_TRUE(m_namespace->setUp(commands, &failure)) << failure;
    }

    std::unique_ptr<NetworkNamespace> m_namespace;
};

} // namespace pf::testing
