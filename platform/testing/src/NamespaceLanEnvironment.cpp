/*
 * Sets up one LAN for a whole GoogleTest run and moves the process into it, keeping the reason
 * when a step fails instead of failing itself.
 */
#include <pf/testing/NamespaceLanEnvironment.h>

namespace pf::testing {

NamespaceLanEnvironment *NamespaceLanEnvironment::add(NamespaceLan::Options options,
                                                      Prepare prepare)
{
    // GoogleTest takes ownership and deletes the environment, so the returned pointer is only
    // borrowed.
    auto *environment = new NamespaceLanEnvironment(std::move(options), std::move(prepare));
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}

NamespaceLanEnvironment::NamespaceLanEnvironment(NamespaceLan::Options options, Prepare prepare)
    : m_options(std::move(options)), m_prepare(std::move(prepare))
{ }

void NamespaceLanEnvironment::SetUp()
{
    m_lan = NamespaceLan::create(m_options, &m_whyNot);
    if (!m_lan)
        return;
    // Runs while the process is still outside the scanner's namespace.
    if (m_prepare && !m_prepare(*m_lan, &m_whyNot))
        return;
    m_entered = m_lan->enterScannerForProcess(&m_whyNot);
}

void NamespaceLanEnvironment::TearDown()
{
    m_entered = false;
    m_lan.reset();
}

} // namespace pf::testing
