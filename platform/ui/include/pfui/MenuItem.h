/*
 * Holds the data of one menu command; nothing here draws it or runs it. The setters defined inline
 * only store their value and notify nobody, so a list already built from the item, such as a
 * PopUpButton's, must be synchronized after a change in place. Ownership runs downwards: a menu
 * shares its items and an item shares its submenu, while the links to the target and the
 * containing menu are weak.
 */
#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Image.h>
#include <pfui/Responder.h>

#include <any>
#include <functional>
#include <memory>
#include <string>

namespace pfui {

class Menu;

// One command of a menu: title, action message name with an optional
// target (none: the responder chain from where the menu was opened), or a
// handler function; tag, state, key equivalent, represented object.
class PFUI_EXPORT MenuItem : public Object
{
public:
    MenuItem(std::string title = {}, std::string action = {}, std::string keyEquivalent = {});
    static std::shared_ptr<MenuItem> separatorItem();

    const std::string &title() const { return m_title; }
    void setTitle(const std::string &title) { m_title = title; }
    const std::string &action() const { return m_action; }
    void setAction(const std::string &action) { m_action = action; }
    const std::string &keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(const std::string &key) { m_keyEquivalent = key; }
    // Null both when no target was set and when the target has since been destroyed, so a caller
    // cannot tell the two apart.
    std::shared_ptr<Responder> target() const { return m_target.lock(); }
    void setTarget(const std::shared_ptr<Responder> &target) { m_target = target; }
    void setHandler(std::function<void(MenuItem &)> handler) { m_handler = std::move(handler); }
    // May be empty, and calling an empty std::function throws, so test it first.
    const std::function<void(MenuItem &)> &handler() const { return m_handler; }
    long tag() const { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    bool isSeparatorItem() const { return m_separator; }
    Image image() const { return m_image; }
    void setImage(const Image &image) { m_image = image; }
    // std::any_cast needs the exact stored type: an int stored here is not found as a long.
    const std::any &representedObject() const { return m_represented; }
    void setRepresentedObject(std::any object) { m_represented = std::move(object); }
    std::shared_ptr<Menu> submenu() const { return m_submenu; }
    void setSubmenu(const std::shared_ptr<Menu> &menu);
    std::shared_ptr<Menu> menu() const { return m_menu.lock(); }

private:
    friend class Menu;
    std::string m_title;
    std::string m_action;
    std::string m_keyEquivalent;
    std::weak_ptr<Responder> m_target;
    std::function<void(MenuItem &)> m_handler;
    long m_tag = 0;
    int m_state = 0;
    bool m_enabled = true;
    bool m_hidden = false;
    bool m_separator = false;
    Image m_image;
    std::any m_represented;
    std::shared_ptr<Menu> m_submenu;
    // Weak because the menu's item list holds this item strongly; a shared pointer would form a
    // cycle and leak both.
    std::weak_ptr<Menu> m_menu;
};

} // namespace pfui
