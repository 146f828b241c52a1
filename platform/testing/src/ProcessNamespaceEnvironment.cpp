/*
 * Moves the whole test process into a network namespace for the length of the run. Set-up creates
 * the namespace, applies the commands and then enters it; a failure in one of these steps fails no
 * test here but leaves m_namespace null and the reason in m_whyNot.
 */
#include "pf/testing/ProcessNamespaceEnvironment.h"

namespace pf::testing {

ProcessNamespaceEnvironment::ProcessNamespaceEnvironment(std::vector<std::string> commands,
                                                         std::function<void()> prepare)
    : m_commands(std::move(commands)), m_prepare(std::move(prepare))
{ }

ProcessNamespaceEnvironment *ProcessNamespaceEnvironment::add(std::vector<std::string> commands,
                                                              std::function<void()> prepare)
{
    // GoogleTest takes ownership and deletes the environment, so callers must not.
    return static_cast<ProcessNamespaceEnvironment *>(::testing::AddGlobalTestEnvironment(
        new ProcessNamespaceEnvironment(std::move(commands), std::move(prepare))));
}

void ProcessNamespaceEnvironment::SetUp()
{
    if (m_prepare)
        m_prepare();
    m_namespace = NetworkNamespace::create(&m_whyNot);
    if (!m_namespace)
        return;
    std::string failure;
    if (!m_namespace->setUp(m_commands, &failure) || !m_namespace->enterForProcess(&failure)) {
        m_whyNot = failure;
        m_namespace.reset();
    }
}

void ProcessNamespaceEnvironment::TearDown()
{
    m_namespace.reset();
}

} // namespace pf::testing
