/*
 * Looks up a presenter function by the segue's kind and hands it the segue. The table of
 * presenters is shared by all segues, so a kind must be registered through setPresenter() before a
 * segue of that kind is performed.
 */
#include <pf/Log.h>
#include <pfui/StoryboardSegue.h>
#include <pfui/ViewController.h>

#include <map>

namespace pfui {

namespace {
std::map<std::string, StoryboardSegue::Presenter> &presenters()
{
    // Built on the first call, so registration works even during static initialisation.
    static std::map<std::string, StoryboardSegue::Presenter> table;
    return table;
}
} // namespace

StoryboardSegue::StoryboardSegue(std::string identifier, std::string kind,
                                 const std::shared_ptr<ViewController> &source,
                                 std::shared_ptr<ViewController> destination)
    : m_identifier(std::move(identifier))
    , m_kind(std::move(kind))
    , m_source(source)
    , m_destination(std::move(destination))
{ }

bool StoryboardSegue::perform()
{
    auto it = presenters().find(m_kind);
    // An empty function counts as unregistered, since calling it would throw.
    if (it == presenters().end() || !it->second) {
        pf::log::error("Segue", "segue \"%s\": nothing presents segues of kind \"%s\"",
                       m_identifier.c_str(), m_kind.c_str());
        return false;
    }
    it->second(*this);
    return true;
}

void StoryboardSegue::setPresenter(const std::string &kind, Presenter presenter)
{
    presenters()[kind] = std::move(presenter);
}

} // namespace pfui
