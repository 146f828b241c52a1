/*
 * Lays out one item view per content object in a grid that fills rows from left to right. Content
 * arrives through setContent() or from a bound ArrayController, and syncItems() then matches the
 * number of items to it, hands each item its object and calls tile(). Items are reused by
 * position, so m_items[i] shows m_content[i]. Column count and item size both follow from the
 * current width.
 */
#include <pfui/ArrayController.h>
#include <pfui/ClipView.h>
#include <pfui/CollectionView.h>
#include <pfui/CollectionViewItem.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace pfui {

CollectionView::CollectionView(const QRectF &frame) : View(frame)
{ }

CollectionView::CollectionView(const Coder &coder) : View(coder)
{ }

CollectionView::~CollectionView()
{
    // The handler is registered under this pointer, so it must go before the address becomes
    // invalid.
    if (auto controller = m_controller.lock())
        controller->removeChangeHandler(this);
}

void CollectionView::setItemPrototype(ItemPrototype prototype)
{
    m_prototype = std::move(prototype);
    // Existing items came from the old prototype, so they are all discarded and syncItems() builds
    // new ones.
    for (const auto &item : m_items)
        item->view()->removeFromSuperview();
    m_items.clear();
    syncItems();
}

void CollectionView::setMinItemSize(QSizeF size)
{
    m_minItemSize = size;
    tile();
}

void CollectionView::setMaxItemSize(QSizeF size)
{
    m_maxItemSize = size;
    tile();
}

void CollectionView::setContent(Content content)
{
    m_content = std::move(content);
    syncItems();
}

void CollectionView::bindContent(const std::shared_ptr<ArrayController> &controller)
{
    if (auto previous = m_controller.lock())
        previous->removeChangeHandler(this);
    // Held weakly, so the view does not keep the controller alive. Passing null ends the binding
    // but leaves the present content on show.
    m_controller = controller;
    if (!controller)
        return;
    // The handler must not own the view, or the controller would keep it alive. sharedAs() needs
    // the view to be held by a shared_ptr already, so do not bind from a constructor.
    std::weak_ptr<CollectionView> weakSelf = sharedAs<CollectionView>();
    controller->addChangeHandler(this, [weakSelf](const ArrayController::Change &change) {
        auto self = weakSelf.lock();
        auto source = self ? self->m_controller.lock() : nullptr;
        // Items follow their objects' keys themselves.
        if (source && change.kind != ArrayController::Change::Kind::ObjectChanged)
            self->setContent(source->arrangedObjects());
    });
    setContent(controller->arrangedObjects());
}

void CollectionView::syncItems()
{
    // Content set before a prototype simply waits in m_content until setItemPrototype() calls here
    // again.
    if (!m_prototype)
        return;
    while (m_items.size() > m_content.size()) {
        m_items.back()->view()->removeFromSuperview();
        m_items.pop_back();
    }
    while (m_items.size() < m_content.size()) {
        auto item = m_prototype();
        if (!item)
            return;
        addSubview(item->view());
        m_items.push_back(item);
    }
    for (std::size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setRepresentedObservable(m_content[i]);
    tile();
}

std::shared_ptr<CollectionViewItem> CollectionView::itemAtIndex(long index) const
{
    if (index < 0 || index >= numberOfItems())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)];
}

long CollectionView::numberOfColumns() const
{
    const double width = bounds().width();
    if (m_minItemSize.width() <= 0.0)
        return 1;
    // As many minimum-width columns as fit, but at least one. A width of 350 with a minimum of 100
    // gives 3.
    return std::max(1L, static_cast<long>(std::floor(width / m_minItemSize.width())));
}

// Splits the width evenly among the columns within the minimum and maximum, then grows the height
// by the same fraction. At width 350 with sizes from 100x80 to 150x110, the share is 116.67, the
// growth a third and the result 116x90 after flooring. Equal minimum and maximum widths give no
// growth, which avoids dividing by zero.
QSizeF CollectionView::itemSize() const
{
    const double share = bounds().width() / static_cast<double>(numberOfColumns());
    const double width = std::max(m_minItemSize.width(), std::min(m_maxItemSize.width(), share));
    const double span = m_maxItemSize.width() - m_minItemSize.width();
    const double growth = span > 0.0 ? (width - m_minItemSize.width()) / span : 0.0;
    const double height
        = m_minItemSize.height() + (m_maxItemSize.height() - m_minItemSize.height()) * growth;
    return QSizeF(std::floor(width), std::floor(height));
}

QRectF CollectionView::frameForItemAtIndex(long index) const
{
    if (index < 0 || index >= numberOfItems())
        return QRectF();
    const long columns = numberOfColumns();
    const QSizeF size = itemSize();
    // With 3 columns of 116x90, index 4 falls in column 1 of row 1, at (116, 90).
    return QRectF(QPointF(static_cast<double>(index % columns) * size.width(),
                          static_cast<double>(index / columns) * size.height()),
                  size);
}

void CollectionView::tile()
{
    // setFrameSize() below can lead back here through frameSizeDidChange(), so a nested call
    // returns at once.
    if (m_tiling)
        return;
    m_tiling = true;
    for (long i = 0; i < numberOfItems(); ++i)
        m_items[static_cast<std::size_t>(i)]->view()->setFrame(frameForItemAtIndex(i));
    if (std::dynamic_pointer_cast<ClipView>(superview())) {
        const long columns = numberOfColumns();
        // Rounds up to count a partly filled last row: 7 items in 3 columns give (7 + 2) / 3 = 3
        // rows.
        const long rows = (numberOfItems() + columns - 1) / columns;
        setFrameSize(
            QSizeF(superview()->bounds().width(), static_cast<double>(rows) * itemSize().height()));
    }
    m_tiling = false;
}

bool CollectionView::drawsNothing() const
{
    // True for this exact class only. A subclass may draw something, so it gets false.
    return typeid(*this) == typeid(CollectionView);
}

void CollectionView::frameSizeDidChange(QSizeF oldSize)
{
    View::frameSizeDidChange(oldSize);
    // The grid depends on width alone, so a change of height needs no new layout.
    if (frame().width() != oldSize.width())
        tile();
}

void CollectionView::viewDidMoveToSuperview()
{
    View::viewDidMoveToSuperview();
    if (superview())
        tile();
}

} // namespace pfui
