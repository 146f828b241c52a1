#pragma once

#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LMLineGraphView.h>
#include <Lumenkit/LumenkitExport.h>

#include <memory>

// A titled box whose content is one live line graph, which fills the
// content view, follows its size and takes the current theme's primary text
// colour.
//
// Overridable operations after LMBoxView's, in this order: lineGraphView get
// and set, _setupLineGraphView.
class LUMENKIT_EXPORT LMLineGraphBoxView : public LMBoxView
{
public:
    explicit LMLineGraphBoxView(const QRectF &frame = QRectF());
    explicit LMLineGraphBoxView(const pfui::Coder &coder);
    // Draws only LMView's background fill.
    bool drawsOpaquelyInPlace() const override;

    virtual std::shared_ptr<LMLineGraphView> lineGraphView() const { return m_lineGraphView; }
    // Stores only: the new graph shows after _setupLineGraphView().
    virtual void setLineGraphView(std::shared_ptr<LMLineGraphView> view)
    {
        m_lineGraphView = std::move(view);
    }
    // Puts the graph into the content view at full size, growing with it.
    virtual void _setupLineGraphView();

    void initialize() override;
    void updateBoxViewColors() override;
    // Design time: the graph's sample values.
    void prepareForInterfaceBuilder() override;

private:
    std::shared_ptr<LMLineGraphView> m_lineGraphView;
};
