/*
 * Keeps two lists over the same observed objects: the content in the order it was given, and an
 * arranged list, sorted when there are descriptors, from which table views read their rows and
 * values. Adding, removing and key changes update the lists first and then post a change with
 * arranged indexes, so a handler finds the row already in or out. Observer callbacks lead to
 * objectDidChange, which moves a row whose sort key changed and reports the keys asked for through
 * observeKey. The binary searches rely on the arranged list being sorted by the current
 * descriptors.
 */
#include <pfui/ArrayController.h>
#include <pfui/TableColumn.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace pfui {

namespace {

// The cast matches the stored type exactly and does not convert, so each type needs its own test;
// a value of a type not listed, such as unsigned int, is no number here.
std::optional<double> numberOf(const std::any &value)
{
    if (const auto *d = std::any_cast<double>(&value))
        return *d;
    if (const auto *f = std::any_cast<float>(&value))
        return *f;
    if (const auto *i = std::any_cast<int>(&value))
        return *i;
    if (const auto *l = std::any_cast<long>(&value))
        return static_cast<double>(*l);
    if (const auto *ll = std::any_cast<long long>(&value))
        return static_cast<double>(*ll);
    if (const auto *u = std::any_cast<unsigned long>(&value))
        return static_cast<double>(*u);
    if (const auto *b = std::any_cast<bool>(&value))
        return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// -1, 0 or 1; values that are neither numbers nor texts count as equal to
// each other and sort before both.
int compareValues(const std::any &a, const std::any &b)
{
    // Numbers of different types meet as doubles: an int 2 sorts before a double 2.5, and true
    // equals 1.
    const auto numberA = numberOf(a);
    const auto numberB = numberOf(b);
    if (numberA && numberB)
        return *numberA < *numberB ? -1 : (*numberB < *numberA ? 1 : 0);
    const auto *textA = std::any_cast<std::string>(&a);
    const auto *textB = std::any_cast<std::string>(&b);
    if (textA && textB)
        return textA->compare(*textB) < 0 ? -1 : (*textB < *textA ? 1 : 0);
    // Reached when the two are not both numbers or both texts: other values rank 0, numbers 1,
    // texts 2, so 5 sorts before "abc" and an empty value before either.
    const int rankA = numberA ? 1 : (textA ? 2 : 0);
    const int rankB = numberB ? 1 : (textB ? 2 : 0);
    return rankA < rankB ? -1 : (rankB < rankA ? 1 : 0);
}

} // namespace

ArrayController::ArrayController() : m_content(std::make_shared<Content>())
{ }

ArrayController::~ArrayController() = default;

void ArrayController::setContent(std::shared_ptr<Content> content)
{
    // The old objects' tokens go before their list is replaced, since the tokens are filed under
    // raw pointers to those objects.
    m_tokens.clear();
    m_content = content ? std::move(content) : std::make_shared<Content>();
    for (const auto &object : *m_content)
        startObserving(object);
    rearrangeObjects();
}

void ArrayController::setSortDescriptors(std::vector<SortDescriptor> descriptors)
{
    m_sortDescriptors = std::move(descriptors);
    rearrangeObjects();
}

bool ArrayController::orderedBefore(const pf::Observable &a, const pf::Observable &b) const
{
    for (const auto &descriptor : m_sortDescriptors) {
        const int order
            = compareValues(a.valueForKey(descriptor.key), b.valueForKey(descriptor.key));
        // The first descriptor that tells the two apart decides; later ones only break ties. Equal
        // objects give false both ways, as the sort and the searches require of a strict ordering.
        if (order != 0)
            return descriptor.ascending ? order < 0 : order > 0;
    }
    return false;
}

void ArrayController::sortArranged()
{
    // Stable: objects with equal keys stay in content order, newest last;
    // reversed below so that the newest comes first, as an insertion puts it.
    std::reverse(m_arranged.begin(), m_arranged.end());
    // With content A, B, C and equal keys the reversed list C, B, A stays as it is; a D inserted
    // later lands in front of C, the same place a full sort would give it.
    std::stable_sort(m_arranged.begin(), m_arranged.end(),
                     [this](const auto &a, const auto &b) { return orderedBefore(*a, *b); });
}

void ArrayController::rearrangeObjects()
{
    // The arranged list is a copy of the content, so it can be sorted without disturbing the
    // content's order, and is rebuilt from there each time.
    m_arranged = *m_content;
    if (!m_sortDescriptors.empty())
        sortArranged();
    post(Change {Change::Kind::Reloaded, {}, {}});
}

long ArrayController::insertionIndex(const pf::Observable &object) const
{
    // Without a kept order the new object goes to the end. Otherwise, with ascending keys 1, 3, 3,
    // 5 a new 3 gets index 1.
    if (!m_autoRearrange || m_sortDescriptors.empty())
        return static_cast<long>(m_arranged.size());
    // The first place whose object does not sort strictly before the new
    // one: among equal keys the new object goes first.
    auto it = std::partition_point(m_arranged.begin(), m_arranged.end(), [&](const auto &existing) {
        return orderedBefore(*existing, object);
    });
    return static_cast<long>(it - m_arranged.begin());
}

void ArrayController::addObject(const std::shared_ptr<pf::Observable> &object)
{
    if (!object)
        return;
    m_content->push_back(object);
    startObserving(object);
    // Found before the object enters the arranged list, because the search needs a list that is
    // still sorted.
    const long index = insertionIndex(*object);
    m_arranged.insert(m_arranged.begin() + index, object);
    post(Change {Change::Kind::Inserted, {index}, {}});
}

void ArrayController::addObjects(const Content &objects)
{
    for (const auto &object : objects) {
        if (!object)
            continue;
        m_content->push_back(object);
        startObserving(object);
    }
    // One sort and one Reloaded change for the whole batch, instead of a search and an Inserted
    // change per object.
    rearrangeObjects();
}

void ArrayController::removeObjectsAtArrangedObjectIndexes(const std::set<long> &indexes)
{
    // One pass over each list however many go: removing the rows of a
    // weekend's ping one by one held the window still for minutes.
    std::vector<long> removed;
    // Counted by object, since the same object may stand in several rows and only some of them may
    // be going.
    std::unordered_map<const pf::Observable *, std::size_t> leaving;
    for (const long index : indexes) {
        if (index < 0 || index >= static_cast<long>(m_arranged.size()))
            continue;
        // The set yields its indexes in ascending order, so the pass below needs just one cursor
        // into this list.
        removed.push_back(index);
        ++leaving[m_arranged[static_cast<std::size_t>(index)].get()];
    }
    if (removed.empty())
        return;
    Content arranged;
    arranged.reserve(m_arranged.size() - removed.size());
    // Alive until they are no longer observed.
    Content gone;
    gone.reserve(removed.size());
    auto next = removed.begin();
    for (std::size_t i = 0; i < m_arranged.size(); ++i) {
        if (next != removed.end() && *next == static_cast<long>(i)) {
            gone.push_back(std::move(m_arranged[i]));
            ++next;
        } else {
            arranged.push_back(std::move(m_arranged[i]));
        }
    }
    m_arranged = std::move(arranged);
    // Each removal takes the object's first place in the content.
    Content content;
    content.reserve(m_content->size());
    std::unordered_set<const pf::Observable *> staying;
    for (auto &object : *m_content) {
        // With content A, B, A and one row of A removed, the count for A is 1: the first A is
        // dropped and the second stays.
        const auto found = leaving.find(object.get());
        if (found != leaving.end() && found->second > 0) {
            --found->second;
            continue;
        }
        // Its count is used up but another place remains, so the object must go on being observed.
        if (found != leaving.end())
            staying.insert(object.get());
        content.push_back(std::move(object));
    }
    *m_content = std::move(content);
    for (const auto &entry : leaving)
        if (!staying.count(entry.first))
            stopObserving(entry.first);
    // The references held here are let go once observation has stopped and before the handlers
    // run. The indexes posted next are the rows' places before the removal.
    gone.clear();
    post(Change {Change::Kind::Removed, std::move(removed), {}});
}

void ArrayController::removeAllObjects()
{
    // Handing over all rows at once gives a single Removed change; with no rows, none is posted.
    std::set<long> all;
    for (long i = 0; i < static_cast<long>(m_arranged.size()); ++i)
        all.insert(i);
    removeObjectsAtArrangedObjectIndexes(all);
}

long ArrayController::arrangedIndexOfObject(const pf::Observable *object) const
{
    auto from = m_arranged.begin();
    auto to = m_arranged.end();
    // Kept in order, the object lies among those that sort neither before
    // nor after it: recolouring every row of a long table looks each up.
    if (object && m_autoRearrange && !m_sortDescriptors.empty()) {
        // The two searches bound the run of objects with equal keys. A match is made by pointer,
        // so a run misplaced by a changed key costs the full scan below but cannot give a wrong
        // row.
        from = std::partition_point(
            from, to, [&](const auto &existing) { return orderedBefore(*existing, *object); });
        to = std::partition_point(
            from, to, [&](const auto &existing) { return !orderedBefore(*object, *existing); });
        for (auto it = from; it != to; ++it)
            if (it->get() == object)
                return static_cast<long>(it - m_arranged.begin());
    }
    // Its sort key has just changed, or the order is not kept.
    for (std::size_t i = 0; i < m_arranged.size(); ++i)
        if (m_arranged[i].get() == object)
            return static_cast<long>(i);
    return -1;
}

void ArrayController::observeKey(const std::string &key)
{
    // A key asked for twice must not be registered twice on the objects. Those added later pick it
    // up in startObserving.
    if (!m_observedKeys.insert(key).second)
        return;
    for (const auto &object : *m_content) {
        // Held weakly, so that the callback does not keep the controller alive; once it is gone
        // the callback does nothing.
        std::weak_ptr<ArrayController> weakSelf = sharedAs<ArrayController>();
        const pf::Observable *raw = object.get();
        m_tokens.emplace(raw,
                         object->addObserver(key, pf::ObservingOptions {}, nullptr,
                                             [weakSelf, raw, key](const pf::ObservedChange &) {
                                                 if (auto self = weakSelf.lock())
                                                     self->objectDidChange(raw, key);
                                             }));
    }
}

void ArrayController::startObserving(const std::shared_ptr<pf::Observable> &object)
{
    std::weak_ptr<ArrayController> weakSelf = sharedAs<ArrayController>();
    const pf::Observable *raw = object.get();
    // Sort keys are watched as well while the order is kept, because objectDidChange has to move
    // the row. The set merges a key that is both observed and sorted by.
    std::set<std::string> keys = m_observedKeys;
    if (m_autoRearrange)
        for (const auto &descriptor : m_sortDescriptors)
            keys.insert(descriptor.key);
    if (keys.empty())
        return;
    // One registration for all the keys: a table may hold thousands of rows.
    m_tokens.emplace(raw,
                     object->addObserver(std::vector<std::string>(keys.begin(), keys.end()),
                                         [weakSelf, raw](const pf::ObservedChange &change) {
                                             if (auto self = weakSelf.lock())
                                                 self->objectDidChange(raw, change.keyPath);
                                         }));
}

void ArrayController::stopObserving(const pf::Observable *object)
{
    m_tokens.erase(object);
}

void ArrayController::objectDidChange(const pf::Observable *object, const std::string &key)
{
    long index = arrangedIndexOfObject(object);
    if (index < 0)
        return;
    // A key may be watched for sorting alone; such a change moves the row but posts no
    // ObjectChanged.
    const bool sortKey = std::any_of(m_sortDescriptors.begin(), m_sortDescriptors.end(),
                                     [&](const auto &d) { return d.key == key; });
    if (m_autoRearrange && sortKey) {
        // This copy keeps the object alive while it is out of the list and the handlers run.
        const auto moved = m_arranged[static_cast<std::size_t>(index)];
        m_arranged.erase(m_arranged.begin() + index);
        post(Change {Change::Kind::Removed, {index}, {}});
        // Searched after the erase, as the changed object would break the order the search needs.
        // With keys 1, 2, 3 and the first becoming 5, the row is removed at 0 and inserted at 2.
        index = insertionIndex(*moved);
        m_arranged.insert(m_arranged.begin() + index, moved);
        post(Change {Change::Kind::Inserted, {index}, {}});
    }
    if (m_observedKeys.count(key))
        post(Change {Change::Kind::ObjectChanged, {index}, key});
}

void ArrayController::addChangeHandler(const void *owner, ChangeHandler handler)
{
    m_handlers.emplace_back(owner, std::move(handler));
}

void ArrayController::removeChangeHandler(const void *owner)
{
    // The owner is just a tag to compare: all handlers added under it go together.
    m_handlers.erase(std::remove_if(m_handlers.begin(), m_handlers.end(),
                                    [owner](const auto &entry) { return entry.first == owner; }),
                     m_handlers.end());
}

void ArrayController::post(const Change &change)
{
    // A handler may add or remove handlers.
    const auto handlers = m_handlers;
    // Runs over the copy: a handler removed during the round is still called in it, and one added
    // waits for the next change.
    for (const auto &entry : handlers)
        entry.second(change);
}

long ArrayController::numberOfRows(TableView &)
{
    return static_cast<long>(m_arranged.size());
}

std::any ArrayController::objectValue(TableView &, TableColumn *column, long row)
{
    // No column, a row out of range or a column without a binding key gives an empty value.
    if (!column || row < 0 || row >= static_cast<long>(m_arranged.size()))
        return {};
    const std::string &key = column->valueBindingKey();
    if (key.empty())
        return {};
    return m_arranged[static_cast<std::size_t>(row)]->valueForKey(key);
}

} // namespace pfui
