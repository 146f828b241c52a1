#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/View.h>

#include <pf/Observable.h>

#include <QSizeF>

#include <functional>
#include <memory>
#include <vector>

namespace pfui {

class ArrayController;
class CollectionViewItem;

// A grid of items that flows left to right, then top to bottom. Each item
// is made from the prototype and shows one object of the content (set
// directly or followed from an array controller's arranged objects). The
// columns are as many as fit at the minimum item width; the items share the
// width up to the maximum width, and their height grows from the minimum to
// the maximum height with their width. Items are kept and reused: the grid
// makes one per object and lays them out again at every width change.
// Inside a scroll view's clip view the grid is as tall as its rows.
// Main thread only.
class PFUI_EXPORT CollectionView : public View
{
public:
    using ItemPrototype = std::function<std::shared_ptr<CollectionViewItem>()>;
    using Content = std::vector<std::shared_ptr<pf::Observable>>;

    explicit CollectionView(const QRectF &frame = QRectF());
    explicit CollectionView(const Coder &coder);
    ~CollectionView() override;

    void setItemPrototype(ItemPrototype prototype);
    bool hasItemPrototype() const { return static_cast<bool>(m_prototype); }
    QSizeF minItemSize() const { return m_minItemSize; }
    void setMinItemSize(QSizeF size);
    QSizeF maxItemSize() const { return m_maxItemSize; }
    void setMaxItemSize(QSizeF size);

    const Content &content() const { return m_content; }
    void setContent(Content content);
    // Follows the controller's arranged objects from now on.
    void bindContent(const std::shared_ptr<ArrayController> &controller);

    long numberOfItems() const { return static_cast<long>(m_items.size()); }
    std::shared_ptr<CollectionViewItem> itemAtIndex(long index) const;
    QRectF frameForItemAtIndex(long index) const;
    // The item size and column count for the current width.
    QSizeF itemSize() const;
    long numberOfColumns() const;

    // Lays the items out now.
    void tile();

protected:
    void frameSizeDidChange(QSizeF oldSize) override;
    // The items are views of their own; the collection draws nothing.
    bool drawsNothing() const override;
    void viewDidMoveToSuperview() override;

private:
    void syncItems();

    ItemPrototype m_prototype;
    QSizeF m_minItemSize {100.0, 100.0};
    QSizeF m_maxItemSize {100.0, 100.0};
    Content m_content;
    std::vector<std::shared_ptr<CollectionViewItem>> m_items;
    std::weak_ptr<ArrayController> m_controller;
    bool m_tiling = false;
};

} // namespace pfui
