#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>
#include <pfui/TableViewDataSource.h>

#include <pf/Observable.h>
#include <pf/ObservationToken.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pfui {

class TableColumn;
class TableView;

// Arranges a shared array of observable objects for the views bound to it:
// its content stays in insertion order, its arranged objects follow the sort
// descriptors. With automatic rearranging, an added object takes its place
// by binary search (among equal keys the newest comes first) and a change of
// a sort key moves the object at once.
//
// Observers hear every change of the arrangement: rows inserted or removed
// at arranged indexes, a full reload, or one object's key changed (only for
// keys someone asked to observe with observeKey()). A cell-based table uses
// the controller as its data source through its columns' value bindings.
//
// Sort keys compare numbers (double, float, integers, bool) numerically and
// texts bytewise; an empty or unlike value sorts first. Main thread only.
class PFUI_EXPORT ArrayController : public Object, public TableViewDataSource
{
public:
    using Content = std::vector<std::shared_ptr<pf::Observable>>;

    struct SortDescriptor
    {
        std::string key;
        bool ascending = true;
    };

    struct Change
    {
        enum class Kind { Inserted, Removed, Reloaded, ObjectChanged };
        Kind kind = Kind::Reloaded;
        // Arranged indexes, ascending (inserted: after the insertion;
        // removed: before the removal).
        std::vector<long> indexes;
        // The changed key of ObjectChanged.
        std::string key;
    };
    using ChangeHandler = std::function<void(const Change &change)>;

    ArrayController();
    ~ArrayController() override;

    // The mutable array the controller arranges, shared with its owner (a
    // screen reads it directly). Setting it rearranges and reloads.
    std::shared_ptr<Content> content() const { return m_content; }
    void setContent(std::shared_ptr<Content> content);
    const Content &arrangedObjects() const { return m_arranged; }

    const std::vector<SortDescriptor> &sortDescriptors() const { return m_sortDescriptors; }
    // Rearranges at once.
    void setSortDescriptors(std::vector<SortDescriptor> descriptors);
    bool automaticallyRearrangesObjects() const { return m_autoRearrange; }
    void setAutomaticallyRearrangesObjects(bool flag) { m_autoRearrange = flag; }
    // Sorts the content anew into the arranged objects and reloads.
    void rearrangeObjects();

    // Appends to the content; arranged by binary search when rearranging
    // automatically, else at the end.
    void addObject(const std::shared_ptr<pf::Observable> &object);
    // Appends all, then one reload.
    void addObjects(const Content &objects);
    void removeObjectsAtArrangedObjectIndexes(const std::set<long> &indexes);
    void removeAllObjects();
    // The arranged index of the object, or -1.
    long arrangedIndexOfObject(const pf::Observable *object) const;

    // Reports changes of the key of every content object to the observers.
    void observeKey(const std::string &key);
    // Handlers are kept until removed by the same owner identity.
    void addChangeHandler(const void *owner, ChangeHandler handler);
    void removeChangeHandler(const void *owner);

    // Data source of a table whose columns bind their value to this
    // controller: a column's bound key of the arranged object of the row.
    long numberOfRows(TableView &tableView) override;
    std::any objectValue(TableView &tableView, TableColumn *column, long row) override;

    // Whether a sorts before b by the descriptors.
    bool orderedBefore(const pf::Observable &a, const pf::Observable &b) const;

private:
    void startObserving(const std::shared_ptr<pf::Observable> &object);
    void stopObserving(const pf::Observable *object);
    void objectDidChange(const pf::Observable *object, const std::string &key);
    void post(const Change &change);
    long insertionIndex(const pf::Observable &object) const;
    void sortArranged();

    std::shared_ptr<Content> m_content;
    Content m_arranged;
    std::vector<SortDescriptor> m_sortDescriptors;
    bool m_autoRearrange = false;
    std::set<std::string> m_observedKeys;
    // One node per token, no vector per object: a table may hold thousands.
    std::multimap<const pf::Observable *, pf::ObservationToken> m_tokens;
    std::vector<std::pair<const void *, ChangeHandler>> m_handlers;
};

} // namespace pfui
