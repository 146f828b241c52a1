#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMImageView.h>
#include <Lumenkit/LMLabel.h>
#include <Lumenkit/LMThemeView.h>

#include <pfui/EdgeInsets.h>
#include <pfui/Font.h>
#include <pfui/Image.h>

#include <memory>
#include <string>

// A titled panel: a header line with the title on the left and a square
// image on the right, a separator under it, and a content view that fills
// the rest within the insets. Subclasses fill the content view and may
// report a preferred content height, from which the box's preferred height
// follows. Colours come from the current theme and follow its changes.
//
// Overridable operations after LMThemeView's, in this order: title,
// titleFont, headerImage, headerHeight, separatorHeight, insets,
// _headerLabel, _headerImageView, _headerSeparator, contentView (each get
// and set), initialize, contentViewPreferredHeight, titleDidChange,
// titleFontDidChange, headerImageDidChange, headerHeightDidChange,
// separatorHeightDidChange, updateBoxViewColors. Subclasses append theirs.
class LUMENKIT_EXPORT LMBoxView : public LMThemeView
{
public:
    // The content has no preferred height of its own.
    static constexpr double NoPreferredHeight = -1.0;

    explicit LMBoxView(const QRectF &frame = QRectF());
    explicit LMBoxView(const pfui::Coder &coder);
    // Draws only LMView's background fill.
    bool drawsOpaquelyInPlace() const override;

    // A box of the given class made with a zero frame and then given the
    // title (so its header shows it at once).
    template<typename Box = LMBoxView>
    static std::shared_ptr<Box> initWithTitle(const std::string &title)
    {
        auto box = pfui::make<Box>(QRectF());
        box->setTitle(title);
        return box;
    }

    virtual std::string title() const { return m_title; }
    virtual void setTitle(const std::string &title);
    virtual pfui::Font titleFont() const { return m_titleFont; }
    virtual void setTitleFont(const pfui::Font &font);
    virtual pfui::Image headerImage() const { return m_headerImage; }
    virtual void setHeaderImage(const pfui::Image &image);
    virtual double headerHeight() const { return m_headerHeight; }
    virtual void setHeaderHeight(double height);
    virtual double separatorHeight() const { return m_separatorHeight; }
    virtual void setSeparatorHeight(double height);
    virtual pfui::EdgeInsets insets() const { return m_insets; }
    virtual void setInsets(const pfui::EdgeInsets &insets) { m_insets = insets; }
    virtual std::shared_ptr<LMLabel> _headerLabel() const { return m_headerLabel; }
    virtual void set_headerLabel(std::shared_ptr<LMLabel> label)
    {
        m_headerLabel = std::move(label);
    }
    virtual std::shared_ptr<LMImageView> _headerImageView() const { return m_headerImageView; }
    virtual void set_headerImageView(std::shared_ptr<LMImageView> view)
    {
        m_headerImageView = std::move(view);
    }
    virtual std::shared_ptr<LMView> _headerSeparator() const { return m_headerSeparator; }
    virtual void set_headerSeparator(std::shared_ptr<LMView> view)
    {
        m_headerSeparator = std::move(view);
    }
    virtual std::shared_ptr<LMView> contentView() const { return m_contentView; }
    // Stores only: the view is neither added nor swapped on screen.
    virtual void setContentView(std::shared_ptr<LMView> view) { m_contentView = std::move(view); }

    // Adds header, separator and content and applies the colours;
    // subclasses override it and call it first.
    virtual void initialize();
    // NoPreferredHeight here; subclasses answer their content's height.
    virtual double contentViewPreferredHeight() const;
    virtual void titleDidChange();
    virtual void titleFontDidChange();
    virtual void headerImageDidChange();
    virtual void headerHeightDidChange();
    virtual void separatorHeightDidChange();
    // Applies the current theme's colours; subclasses call it first.
    virtual void updateBoxViewColors();

    QSizeF lmIntrinsicContentSize() const override;
    void layoutSubviews() override;
    void currentThemeDidChange() override;
    void prepareForInterfaceBuilder() override;

protected:
    void finishInit() override;

private:
    std::string m_title = "Title";
    pfui::Font m_titleFont = pfui::Font::systemFontOfSize(32.0);
    pfui::Image m_headerImage;
    double m_headerHeight = 44.0;
    double m_separatorHeight = 3.0;
    pfui::EdgeInsets m_insets {10.0, 10.0, 10.0, 10.0};
    std::shared_ptr<LMLabel> m_headerLabel;
    std::shared_ptr<LMImageView> m_headerImageView;
    std::shared_ptr<LMView> m_headerSeparator;
    std::shared_ptr<LMView> m_contentView;
};
