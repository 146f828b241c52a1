#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>
#include <pfui/RectEdge.h>

#include <functional>
#include <memory>
#include <string>

namespace pfui {

class View;
class ViewController;

// One run of a segue of an interface file: its identifier and kind, the
// controller it starts from, a destination made for this run, and for a
// popover the anchor view and preferred edge. perform() hands it to the
// presenter registered for its kind.
class PFUI_EXPORT StoryboardSegue : public Object
{
public:
    using Presenter = std::function<void(StoryboardSegue &segue)>;

    StoryboardSegue(std::string identifier, std::string kind,
                    const std::shared_ptr<ViewController> &source,
                    std::shared_ptr<ViewController> destination);

    const std::string &identifier() const { return m_identifier; }
    const std::string &kind() const { return m_kind; }
    std::shared_ptr<ViewController> sourceController() const { return m_source.lock(); }
    std::shared_ptr<ViewController> destinationController() const { return m_destination; }
    std::shared_ptr<View> anchorView() const { return m_anchor.lock(); }
    void setAnchorView(const std::shared_ptr<View> &view) { m_anchor = view; }
    RectEdge preferredEdge() const { return m_edge; }
    void setPreferredEdge(RectEdge edge) { m_edge = edge; }

    // Presents the destination; false, with a log line, when no presenter
    // is registered for the kind.
    bool perform();

    // Registers the presentation of a kind ("popover"). Main thread only.
    static void setPresenter(const std::string &kind, Presenter presenter);

private:
    std::string m_identifier;
    std::string m_kind;
    std::weak_ptr<ViewController> m_source;
    std::shared_ptr<ViewController> m_destination;
    std::weak_ptr<View> m_anchor;
    RectEdge m_edge = RectEdge::MaxY;
};

} // namespace pfui
