/*
 * Connects one object's keys to the views of a collection item. Bindings are kept in m_bindings
 * independently of the object, so they can be added before or after it is set, and
 * setRepresentedObservable() attaches them all again whenever another object takes its place.
 */
#include <pfui/CollectionViewItem.h>
#include <pfui/TextField.h>

namespace pfui {

CollectionViewItem::CollectionViewItem(const Coder &coder) : ViewController(coder)
{ }

void CollectionViewItem::setRepresentedObservable(const std::shared_ptr<pf::Observable> &object)
{
    if (object == m_object)
        return;
    // The tokens belong to the previous object's observations and are dropped before the bindings
    // attach to the new one.
    m_tokens.clear();
    m_object = object;
    setRepresentedObject(object);
    for (const auto &binding : m_bindings)
        observe(binding);
}

void CollectionViewItem::observe(const Binding &binding)
{
    if (!m_object)
        return;
    // Applies the current value at once, since the observer only reports later changes.
    binding.apply(m_object->valueForKey(binding.key));
    // The callback is registered with the object itself, so a strong reference in it could keep
    // the object alive for good.
    std::weak_ptr<pf::Observable> weakObject = m_object;
    // The apply function and key are copied because the binding sits in a vector that may
    // reallocate when bindKey() adds another.
    Apply apply = binding.apply;
    const std::string key = binding.key;
    m_tokens.push_back(m_object->addObserver(key, pf::ObservingOptions {}, nullptr,
                                             [weakObject, apply, key](const pf::ObservedChange &) {
                                                 if (auto object = weakObject.lock())
                                                     apply(object->valueForKey(key));
                                             }));
}

void CollectionViewItem::bindKey(const std::string &key, Apply apply)
{
    m_bindings.push_back(Binding {key, std::move(apply)});
    observe(m_bindings.back());
}

void CollectionViewItem::bindText(const std::shared_ptr<TextField> &field, const std::string &key)
{
    std::weak_ptr<TextField> weakField = field;
    bindKey(key, [weakField](const std::any &value) {
        auto target = weakField.lock();
        if (!target)
            return;
        const auto *text = std::any_cast<std::string>(&value);
        // A value that is not a std::string clears the field, so a reused item does not keep the
        // previous object's text.
        target->setStringValue(text ? *text : std::string());
    });
}

void CollectionViewItem::bindTextColor(const std::shared_ptr<TextField> &field,
                                       const std::string &key)
{
    std::weak_ptr<TextField> weakField = field;
    bindKey(key, [weakField](const std::any &value) {
        auto target = weakField.lock();
        const auto *color = std::any_cast<Color>(&value);
        // Unlike bindText(), a value of another type leaves the present colour in place.
        if (target && color)
            target->setTextColor(*color);
    });
}

} // namespace pfui
