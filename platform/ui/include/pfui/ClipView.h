#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/View.h>

namespace pfui {

class ScrollView;

// The part of a scroll view that shows its document: the scroll area's
// viewport. Its one subview is the document view.
class PFUI_EXPORT ClipView : public View
{
public:
    std::shared_ptr<View> documentView() const { return m_documentView.lock(); }

private:
    friend class ScrollView;
    template<typename T, typename... Args>
    friend std::shared_ptr<T> make(Args &&...args);
    explicit ClipView(QWidget *viewport);
    std::weak_ptr<View> m_documentView;
};

} // namespace pfui
