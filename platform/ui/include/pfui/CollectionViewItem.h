#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/ViewController.h>

#include <pf/Observable.h>
#include <pf/ObservationToken.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pfui {

class TextField;

// One item of a collection view: a controller whose view shows one
// represented object. Views of the item bind keys of the object (an
// interface file's "representedObject.<key>" bindings): each binding is
// applied when the object is set and again whenever that key changes.
class PFUI_EXPORT CollectionViewItem : public ViewController
{
public:
    using Apply = std::function<void(const std::any &value)>;

    CollectionViewItem() = default;
    explicit CollectionViewItem(const Coder &coder);

    std::shared_ptr<pf::Observable> representedObservable() const { return m_object; }
    void setRepresentedObservable(const std::shared_ptr<pf::Observable> &object);

    // Applies the key's value through the function now and on every change.
    void bindKey(const std::string &key, Apply apply);
    // A text field shows the key's text; a colour key tints its text.
    void bindText(const std::shared_ptr<TextField> &field, const std::string &key);
    void bindTextColor(const std::shared_ptr<TextField> &field, const std::string &key);

private:
    struct Binding
    {
        std::string key;
        Apply apply;
    };
    void observe(const Binding &binding);

    std::shared_ptr<pf::Observable> m_object;
    std::vector<Binding> m_bindings;
    std::vector<pf::ObservationToken> m_tokens;
};

} // namespace pfui
