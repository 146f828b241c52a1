#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMView.h>

#include <pfui/Image.h>
#include <pfui/Layer.h>

#include <memory>
#include <optional>
#include <string>

// A logo of two stacked image layers whose outer one spins as an activity
// indicator. The view keeps a fixed size (32 × 32 until changed): every
// frame given to it takes that size.
//
// Overridable operations after LMView's: direction get/set, speed get/set,
// size get/set, innerImage get/set, outerImage get/set, _innerLayer get/set,
// _outerLayer get/set, _isStarted get/set, isStarted, initialize, start,
// stop, _innerImageDidChange, _outerImageDidChange.
class LUMENKIT_EXPORT LMLogoView : public LMView
{
public:
    enum class Direction : long { regular = 0, reverse = 1 };
    static std::optional<Direction> directionFromRawValue(long rawValue);
    // +2π or −2π, in single precision.
    static float rotationTarget(Direction direction);

    enum class Speed { slow, normal, fast };
    // Seconds per turn: 3.0, 2.0, 1.0.
    static double rawValue(Speed speed);
    static std::optional<Speed> speedFromRawValue(double rawValue);

    explicit LMLogoView(const QRectF &frame = QRectF());
    explicit LMLogoView(const pfui::Coder &coder);

    virtual Direction direction() const { return m_direction; }

private:
    virtual void setDirection(Direction direction) { m_direction = direction; }

public:
    virtual Speed speed() const { return m_speed; }

private:
    virtual void setSpeed(Speed speed) { m_speed = speed; }

public:
    virtual QSizeF size() const { return m_size; }
    virtual void setSize(QSizeF size);
    virtual pfui::Image innerImage() const { return m_innerImage; }
    virtual void setInnerImage(const pfui::Image &image);
    virtual pfui::Image outerImage() const { return m_outerImage; }
    virtual void setOuterImage(const pfui::Image &image);
    virtual std::shared_ptr<pfui::Layer> _innerLayer() const { return m_innerLayer; }
    virtual void set_innerLayer(std::shared_ptr<pfui::Layer> layer)
    {
        m_innerLayer = std::move(layer);
    }
    virtual std::shared_ptr<pfui::Layer> _outerLayer() const { return m_outerLayer; }
    virtual void set_outerLayer(std::shared_ptr<pfui::Layer> layer)
    {
        m_outerLayer = std::move(layer);
    }
    virtual bool _isStarted() const { return m_isStarted; }
    virtual void set_isStarted(bool flag) { m_isStarted = flag; }
    virtual bool isStarted() const { return m_isStarted; }
    // Makes the two layers and shows the images.
    virtual void initialize();
    // Spins the outer layer endlessly, one turn per the speed's seconds;
    // nothing when it already spins.
    virtual void start(Direction direction = Direction::regular, Speed speed = Speed::normal);
    // Removes the rotation; the layer returns to rest.
    virtual void stop();
    virtual void _innerImageDidChange();
    virtual void _outerImageDidChange();

    const std::string &animationKey() const { return m_animationKey; }

    // Keeps the origin, takes the view's fixed size.
    void setFrame(const QRectF &frame) override;
    // Design time: the kit's own logo pictures, on a clear background.
    void prepareForInterfaceBuilder() override;

protected:
    void finishInit() override;

private:
    Direction m_direction = Direction::regular;
    Speed m_speed = Speed::normal;
    QSizeF m_size {32.0, 32.0};
    pfui::Image m_innerImage;
    pfui::Image m_outerImage;
    const std::string m_animationKey = "rotation_animation_key";
    std::shared_ptr<pfui::Layer> m_innerLayer;
    std::shared_ptr<pfui::Layer> m_outerLayer;
    bool m_isStarted = false;
};
