// Draws the program's artwork: the tab images with their "Selected"
// variants, the header icons of the network-information boxes, the top
// bar's refresh image and spinning logo, and the icons of both programs in the
// hicolor sizes. The PNGs are committed; run
//   corvane_draw_artwork <source>/app/resources <source>/common/resources
//                        <source>/widget/resources
// after changing a drawing here.
//
// Tab and header images are single-colour shapes: the tab bar tints the
// selected variant and the boxes tint their header icon with the theme's
// text colour, so only their alpha matters. They are drawn on a 32-unit
// grid and written at twice their size in points ("@2x").

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Ink of the shapes, and also of the frame and text on the brand badges. The badges put it on a
// near-white tile, so a new value has to stay readable there as well as carry the shapes' alpha.
const QColor kInk(0x44, 0x4a, 0x52);

// Painter set up for a 32-unit grid on a square image of the pixel side.
struct Canvas
{
    // The image has to stay declared before the painter: members are destroyed in reverse order,
    // so the painter lets go of the image while it still exists.
    QImage image;
    QPainter painter;

    explicit Canvas(int side) : image(side, side, QImage::Format_ARGB32_Premultiplied)
    {
        // A new QImage holds uninitialised pixels, so the image is cleared before anything is
        // drawn on it.
        image.fill(Qt::transparent);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // From here on, coordinates and pen widths count in grid units. On a 64-pixel side one
        // unit is 2 pixels, so the default 2-unit pen comes out 4 pixels wide; on a 16-pixel side
        // it is 1 pixel.
        painter.scale(side / 32.0, side / 32.0);
    }
};

// How a shape is drawn: outlined for the normal image, filled for the
// selected one.
struct Style
{
    // Changes only the brush in shape(); line() and dot() look the same in both styles, so
    // drawings that need a further difference test this field themselves.
    bool filled;

    QPen pen(double width = 2.0) const
    {
        return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    }
    // Strokes the outline in both styles, so the filled variant has the same silhouette as the
    // outlined one. The pen is centred on the path: with its 2-unit width a shape reaches 1 unit
    // beyond its coordinates, which therefore have to keep that distance from the canvas edge.
    void shape(QPainter &p, const QPainterPath &path) const
    {
        p.setPen(pen());
        p.setBrush(filled ? QBrush(kInk) : Qt::NoBrush);
        p.drawPath(path);
    }
    void line(QPainter &p, QPointF from, QPointF to, double width = 2.0) const
    {
        p.setPen(pen(width));
        p.drawLine(from, to);
    }
    // Solid in both styles and without a pen, so the radius given is the exact radius drawn. It
    // leaves the painter with no pen and a solid brush; code that paints directly afterwards has
    // to set both again.
    void dot(QPainter &p, QPointF centre, double radius) const
    {
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(centre, radius, radius);
    }
};

QPainterPath circle(QPointF centre, double radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath roundedRect(QRectF rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Arcs of a wave source at the bottom centre, as for a radio signal.
void waves(QPainter &p, const Style &s, QPointF source, std::initializer_list<double> radii,
           double spanDegrees)
{
    // The brush is cleared because the arcs share the painter with shapes and dots, which leave
    // their own brush behind.
    p.setPen(s.pen(2.4));
    p.setBrush(Qt::NoBrush);
    for (double r : radii) {
        const QRectF box(source.x() - r, source.y() - r, 2 * r, 2 * r);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Centring the span on 90 degrees makes the waves open upwards: a span of 100 starts at 40
        // degrees (640) and runs for 1600, ending at 140.
        p.drawArc(box, static_cast<int>((90 - spanDegrees / 2) * 16),
                  static_cast<int>(spanDegrees * 16));
    }
}

// Tab images.

void drawNetworkInfo(QPainter &p, const Style &s)
{
    // A screen on a stand with a connection below.
    s.shape(p, roundedRect(QRectF(5, 5, 22, 15), 2));
    s.line(p, QPointF(16, 20), QPointF(16, 25));
    s.line(p, QPointF(8, 27), QPointF(24, 27));
    // The graph on the screen is drawn in the ink that fills the selected variant, where it would
    // not show, so only the outlined image gets it.
    if (!s.filled) {
        s.line(p, QPointF(10, 15), QPointF(13, 11), 1.8);
        s.line(p, QPointF(13, 11), QPointF(17, 14), 1.8);
        s.line(p, QPointF(17, 14), QPointF(22, 9), 1.8);
    }
}

void drawPing(QPainter &p, const Style &s)
{
    s.dot(p, QPointF(16, 25), 3.0);
    // The selected variant adds arcs halfway between these. All six radii then lie 2.5 units
    // apart, from 5.5 to 18, and with a 2.4-unit pen they nearly close into a solid fan.
    waves(p, s, QPointF(16, 25), {8, 13, 18}, 100);
    if (s.filled)
        waves(p, s, QPointF(16, 25), {5.5, 10.5, 15.5}, 100);
}

void drawGeoIP(QPainter &p, const Style &s)
{
    // A map pin.
    QPainterPath pin;
    pin.moveTo(16, 29);
    // The left flank ends at (7, 12), exactly where the arc starts: its box is centred on (16, 12)
    // with radius 9. The negative sweep runs clockwise over the top to (25, 12), where the right
    // flank takes over. Moving one of these points alone makes arcTo add a connecting line.
    pin.cubicTo(11, 22, 7, 17, 7, 12);
    pin.arcTo(QRectF(7, 3, 18, 18), 180, -180);
    pin.cubicTo(25, 17, 21, 22, 16, 29);
    pin.closeSubpath();
    if (s.filled)
        pin.addEllipse(QPointF(16, 12), 3.5, 3.5);
    // With the odd-even rule the ellipse inside the pin counts as outside, which leaves a
    // transparent hole in the filled variant. The outline pen covers 1 unit of its rim, so the
    // visible hole has a radius of 2.5. The unfilled pin gets a separate circle instead.
    pin.setFillRule(Qt::OddEvenFill);
    s.shape(p, pin);
    if (!s.filled)
        s.shape(p, circle(QPointF(16, 12), 3.5));
}

void drawWhois(QPainter &p, const Style &s)
{
    // A person: head and shoulders.
    s.shape(p, circle(QPointF(16, 10), 5.5));
    // The shoulders are two mirrored curves meeting at (16, 18); closing the path adds the
    // straight lower edge from (27, 28) back to (5, 28).
    QPainterPath body;
    body.moveTo(5, 28);
    body.cubicTo(5, 21, 10, 18, 16, 18);
    body.cubicTo(22, 18, 27, 21, 27, 28);
    body.closeSubpath();
    s.shape(p, body);
}

void drawNSLookup(QPainter &p, const Style &s)
{
    // A magnifying glass.
    s.shape(p, circle(QPointF(13, 13), 8));
    s.line(p, QPointF(19, 19), QPointF(27, 27), 3.6);
    if (s.filled) {
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Erases a highlight out of the filled lens instead of painting one: this mode removes
        // alpha where the pen passes, and only the pen's opacity counts, not its white. The arc
        // runs from 100 to 170 degrees, the lens's upper left. The normal mode has to come back
        // afterwards, or later drawing on this painter would erase too.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.drawArc(QRectF(8.5, 8.5, 9, 9), 100 * 16, 70 * 16);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void drawDig(QPainter &p, const Style &s)
{
    // A name tree: a root with three children.
    s.line(p, QPointF(16, 9), QPointF(16, 16));
    s.line(p, QPointF(6, 16), QPointF(26, 16));
    // The drops end at 21, where the child boxes' outline begins: it is centred on 22 and reaches
    // 1 unit out. The same three x values place the boxes below, so both lists have to change
    // together.
    for (double x : {6.0, 16.0, 26.0})
        s.line(p, QPointF(x, 16), QPointF(x, 21));
    s.shape(p, circle(QPointF(16, 6.5), 3.5));
    for (double x : {6.0, 16.0, 26.0})
        s.shape(p, roundedRect(QRectF(x - 3.5, 22, 7, 6), 1.5));
}

void drawLANScanner(QPainter &p, const Style &s)
{
    // Three hosts on one wire.
    for (double x : {3.0, 12.5, 22.0}) {
        s.shape(p, roundedRect(QRectF(x, 6, 7, 9), 1.5));
        s.line(p, QPointF(x + 3.5, 15), QPointF(x + 3.5, 22));
    }
    s.line(p, QPointF(3, 22), QPointF(29, 22));
    s.line(p, QPointF(16, 22), QPointF(16, 28));
    s.dot(p, QPointF(16, 28), s.filled ? 2.6 : 2.0);
}

// Header icons.

void drawGlobe(QPainter &p, const Style &s)
{
    s.shape(p, circle(QPointF(16, 16), 12));
    p.setPen(s.pen(1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 5.5, 12);
    p.drawLine(QPointF(16, 4), QPointF(16, 28));
    p.drawLine(QPointF(4, 16), QPointF(28, 16));
    // Parallels 6 units above and below the equator. The circle of radius 12 is about 10.4 units
    // wide to each side there, so lines reaching 10 units from the centre end just inside its
    // edge.
    p.drawLine(QPointF(6, 10), QPointF(26, 10));
    p.drawLine(QPointF(6, 22), QPointF(26, 22));
}

void drawWiFi(QPainter &p, const Style &s)
{
    s.dot(p, QPointF(16, 25), 2.8);
    waves(p, s, QPointF(16, 25), {7.5, 13, 18.5}, 90);
}

void drawBluetooth(QPainter &p, const Style &s)
{
    // One continuous stroke: down the first diagonal, to the foot, up the stem, and back down the
    // other diagonal. Both diagonals cross the stem close to (16, 16), which forms the knot in the
    // middle.
    QPainterPath rune;
    rune.moveTo(9, 10);
    rune.lineTo(22, 21);
    rune.lineTo(16, 27);
    rune.lineTo(16, 5);
    rune.lineTo(22, 11);
    rune.lineTo(9, 22);
    p.setPen(s.pen(2.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rune);
}

void drawThunderbolt(QPainter &p, const Style &s)
{
    QPainterPath bolt;
    bolt.moveTo(19, 3);
    bolt.lineTo(8, 18);
    bolt.lineTo(15, 18);
    bolt.lineTo(13, 29);
    bolt.lineTo(24, 14);
    bolt.lineTo(17, 14);
    bolt.closeSubpath();
    // The bolt is filled whatever style is asked for, so it stays a solid shape among header icons
    // that main() renders in the outlined style.
    Style filled {true};
    filled.shape(p, bolt);
    (void)s;
}

void drawBridge(QPainter &p, const Style &s)
{
    s.line(p, QPointF(3, 13), QPointF(29, 13));
    QPainterPath arch;
    arch.moveTo(4, 25);
    // The control point at y 4 is not on the curve: the arch peaks halfway between it and the
    // ends, at (25 + 2 * 4 + 25) / 4 = 14.5.
    arch.quadTo(16, 4, 28, 25);
    p.setPen(s.pen(2.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arch);
    // Hangers from the deck down to the arch. The middle one stops at the peak, 14.5; at x 9 and
    // 23 the arch lies at about 18.1, which the 17.5 end meets with its round cap. Changing the
    // arch means working these lengths out again.
    for (double x : {9.0, 16.0, 23.0})
        s.line(p, QPointF(x, 13), QPointF(x, x == 16.0 ? 14.5 : 17.5), 1.6);
    s.line(p, QPointF(2, 25), QPointF(30, 25));
}

void drawEthernet(QPainter &p, const Style &s)
{
    // A network socket: the plug's outline with its contacts.
    QPainterPath socket;
    socket.moveTo(5, 8);
    socket.lineTo(27, 8);
    socket.lineTo(27, 22);
    socket.lineTo(21, 22);
    socket.lineTo(21, 26);
    socket.lineTo(11, 26);
    socket.lineTo(11, 22);
    socket.lineTo(5, 22);
    socket.closeSubpath();
    s.shape(p, socket);
    // Contacts at x 10.5, 14.2, 17.9 and 21.6, centred in the socket to within a twentieth of a
    // unit. They share the ink of a filled shape, so they show only in the outlined style, the one
    // used for headers.
    for (int i = 0; i < 4; ++i) {
        const double x = 10.5 + i * 3.7;
        s.line(p, QPointF(x, 11.5), QPointF(x, 15.5), 1.6);
    }
}

// --- Device icons: generic glyphs of kinds of devices, no maker's marks ----

void drawGenericDevice(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(7, 7, 18, 18), 4));
    s.dot(p, QPointF(16, 16), 2.5);
}

void drawGateway(QPainter &p, const Style &s)
{
    s.shape(p, circle(QPointF(16, 16), 11));
    // Traffic both ways through the door to the outside.
    s.line(p, QPointF(12, 22), QPointF(12, 10));
    s.line(p, QPointF(9, 13), QPointF(12, 10));
    s.line(p, QPointF(15, 13), QPointF(12, 10));
    s.line(p, QPointF(20, 10), QPointF(20, 22));
    s.line(p, QPointF(17, 19), QPointF(20, 22));
    s.line(p, QPointF(23, 19), QPointF(20, 22));
}

// Common body of both phone icons; the foot tells them apart, with a row of three small dots or a
// single larger one. The inner lines stop 1 unit short of the sides, where the body's outline
// already covers the join.
void drawPhone(QPainter &p, const Style &s, bool buttonRow)
{
    s.shape(p, roundedRect(QRectF(10, 4, 12, 24), 2.5));
    s.line(p, QPointF(11, 8), QPointF(21, 8), 1.2);
    s.line(p, QPointF(11, 23), QPointF(21, 23), 1.2);
    if (buttonRow) {
        for (double x : {13.0, 16.0, 19.0})
            s.dot(p, QPointF(x, 25.5), 0.9);
    } else {
        s.dot(p, QPointF(16, 25.5), 1.3);
    }
}

void drawAndroidPhone(QPainter &p, const Style &s)
{
    drawPhone(p, s, true);
}

void drawSmartphone(QPainter &p, const Style &s)
{
    drawPhone(p, s, false);
}

// The stand's height also places the foot: with 4 the post runs from 22 to 26 and the foot lies at
// 26. The foot's pen adds 1 unit below, so a stand above 9 would be cut off.
void drawMonitor(QPainter &p, const Style &s, double stand)
{
    s.shape(p, roundedRect(QRectF(4, 6, 24, 16), 2));
    s.line(p, QPointF(16, 22), QPointF(16, 22 + stand));
    s.line(p, QPointF(11, 22 + stand), QPointF(21, 22 + stand));
}

void drawDesktopWindows(QPainter &p, const Style &s)
{
    drawMonitor(p, s, 4);
    // An application window on the screen.
    p.setPen(s.pen(1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(8, 9.5, 13, 9));
    s.line(p, QPointF(8, 12), QPointF(21, 12), 1.4);
}

void drawTerminal(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(4, 6, 24, 20), 2.5));
    s.line(p, QPointF(9, 12), QPointF(13, 16));
    s.line(p, QPointF(13, 16), QPointF(9, 20));
    s.line(p, QPointF(15, 20), QPointF(22, 20));
}

void drawTablet(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(6, 4, 20, 24), 3));
    s.line(p, QPointF(8, 7.5), QPointF(24, 7.5), 1.2);
    s.dot(p, QPointF(16, 25.8), 1.1);
}

void drawAllInOne(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(4, 5, 24, 18), 2));
    s.line(p, QPointF(5, 19), QPointF(27, 19), 1.2);
    // Left open at the top on purpose of the outline: only the two sides and the foot are stroked,
    // and the screen's lower edge at y 23 closes the figure.
    QPainterPath stand;
    stand.moveTo(13, 23);
    stand.lineTo(12, 27);
    stand.lineTo(20, 27);
    stand.lineTo(19, 23);
    s.shape(p, stand);
}

void drawLaptop(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(7, 7, 18, 13), 1.5));
    QPainterPath base;
    base.moveTo(3, 23);
    base.lineTo(29, 23);
    base.lineTo(27, 26);
    base.lineTo(5, 26);
    base.closeSubpath();
    s.shape(p, base);
}

void drawMediaBox(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(4, 11, 24, 11), 3));
    QPainterPath play;
    play.moveTo(14, 13.5);
    play.lineTo(19.5, 16.5);
    play.lineTo(14, 19.5);
    play.closeSubpath();
    // The play mark is solid in the outlined style too. Without a pen its corners stay sharp and
    // it keeps clear of the box's outline.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPath(play);
    s.line(p, QPointF(9, 25), QPointF(23, 25), 1.4);
}

void drawRouter(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(4, 17, 24, 9), 2.5));
    s.line(p, QPointF(9, 17), QPointF(7, 6));
    s.line(p, QPointF(23, 17), QPointF(25, 6));
    for (double x : {10.0, 14.0, 18.0})
        s.dot(p, QPointF(x, 21.5), 1.1);
}

void drawModem(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(5, 9, 22, 15), 2.5));
    // Four evenly spaced lights, 4 units apart, centred on 15.5; the router has three, which
    // together with its antennas tells the two boxes apart.
    for (double x : {9.5, 13.5, 17.5, 21.5})
        s.dot(p, QPointF(x, 19.5), 1.2);
    s.line(p, QPointF(9, 13.5), QPointF(23, 13.5), 1.2);
}

void drawComputer(QPainter &p, const Style &s)
{
    s.shape(p, roundedRect(QRectF(3, 7, 17, 13), 1.5));
    s.line(p, QPointF(11.5, 20), QPointF(11.5, 24));
    s.line(p, QPointF(7, 24), QPointF(16, 24));
    s.shape(p, roundedRect(QRectF(22, 6, 7, 20), 1.5));
    s.dot(p, QPointF(25.5, 10), 1.0);
}

// --- Brand badges: the brand's name as text on a tile ----------------------

// Common vendors, keyed as the vendor table spells them, with the logo
// identifier and the name on the badge.
struct Brand
{
    const char *vendor;
    const char *identifier;
    const char *label;
};
const Brand kBrands[] = {
    {"Apple, Inc.", "apple", "Apple"},
    {"Cisco Systems, Inc", "cisco", "Cisco"},
    {"Samsung Electronics Co.,Ltd", "samsung", "Samsung"},
    {"Intel Corporate", "intel", "Intel"},
    {"HUAWEI TECHNOLOGIES CO.,LTD", "huawei", "Huawei"},
    {"TP-LINK TECHNOLOGIES CO.,LTD.", "tplink", "TP-Link"},
    {"Dell Inc.", "dell", "Dell"},
    {"Hewlett Packard", "hp", "HP"},
    {"Xiaomi Communications Co Ltd", "xiaomi", "Xiaomi"},
    {"Amazon Technologies Inc.", "amazon", "Amazon"},
    {"Google, Inc.", "google", "Google"},
    {"Microsoft Corporation", "microsoft", "Microsoft"},
    {"NETGEAR", "netgear", "Netgear"},
    {"ASUSTek COMPUTER INC.", "asus", "ASUS"},
    {"Sony Corporation", "sony", "Sony"},
};

// 120 by 36 points at twice the resolution.
QImage drawBrandBadge(const char *label)
{
    QImage image(240, 72, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 3));
    p.setBrush(QColor(255, 255, 255, 230));
    // The 3-pixel frame is centred on this rectangle, so its outer edge lies half a pixel inside
    // the image and is not clipped.
    p.drawRoundedRect(QRectF(2, 2, 236, 68), 14, 14);
    QFont font = p.font();
    // A pixel size keeps the lettering independent of the screen's resolution. The text is not
    // shrunk to fit, so a longer label has to be checked against the 224-pixel text box.
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kInk);
    p.drawText(QRectF(8, 4, 224, 64), Qt::AlignCenter, QString::fromUtf8(label));
    p.end();
    return image;
}

// Vendor names may hold characters that XML reserves, such as an ampersand; the HTML escaping
// turns them into entities that XML knows as well.
QString xmlEscaped(const char *text)
{
    return QString::fromUtf8(text).toHtmlEscaped();
}

// The brand map: vendor name to logo identifier, as an XML property list.
bool writeBrandsMap(const QString &path)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n<dict>\n");
    // Both values go into one arg() call, which fills the places in a single pass, so a percent
    // sign in a vendor name is not taken for a place marker.
    for (const Brand &brand : kBrands)
        xml += QStringLiteral("\t<key>%1</key>\n\t<string>%2</string>\n")
                   .arg(xmlEscaped(brand.vendor), xmlEscaped(brand.identifier));
    xml += QStringLiteral("</dict>\n</plist>\n");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The program icon: a night-blue tile with a globe and a pulse across it.
QImage drawProgramIcon(int side)
{
    Canvas c(side);
    QPainter &p = c.painter;
    // The gradient's points are in grid units like the shapes, so it runs from top to bottom of
    // the tile at every side.
    QLinearGradient tile(QPointF(0, 0), QPointF(0, 32));
    tile.setColorAt(0, QColor(0x2b, 0x6c, 0xb0));
    tile.setColorAt(1, QColor(0x14, 0x2f, 0x5c));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6.5, 6.5);
    // Thin lines would fade at small sides: at 16 pixels a 1.4-unit stroke is 0.7 pixels wide,
    // while 2.0 units make a full pixel.
    const double stroke = side <= 24 ? 2.0 : 1.4;
    QPen white(QColor(255, 255, 255, 235), stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 10, 10);
    // The meridian and equator are left out below 32 pixels, where they would run into the pulse
    // and the globe's edge.
    if (side >= 32) {
        QPen faint = white;
        faint.setColor(QColor(255, 255, 255, 120));
        faint.setWidthF(1.0);
        p.setPen(faint);
        p.drawEllipse(QPointF(16, 16), 4.5, 10);
        p.drawLine(QPointF(6, 16), QPointF(26, 16));
    }
    QPainterPath pulse;
    pulse.moveTo(3, 17);
    pulse.lineTo(10, 17);
    pulse.lineTo(13, 9);
    pulse.lineTo(17, 24);
    pulse.lineTo(20, 14);
    pulse.lineTo(22, 17);
    pulse.lineTo(29, 17);
    QPen accent(QColor(0xff, 0xa2, 0x2e), side <= 24 ? 2.6 : 2.0, Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin);
    // Drawn last so that the pulse crosses over the globe's lines.
    p.setPen(accent);
    p.drawPath(pulse);
    // Painting ends before the image is returned, so that the copy handed out holds the finished
    // picture and no painter is still active on it.
    p.end();
    return c.image;
}

// The status widget's icon, in the tray and the menus: the program icon's
// tile with a tide line under a rising and a falling arrow, the traffic it
// watches. Small sides get thicker strokes and no second wave.
QImage drawTidewatchIcon(int side)
{
    Canvas c(side);
    QPainter &p = c.painter;
    QLinearGradient tile(QPointF(0, 0), QPointF(0, 32));
    tile.setColorAt(0, QColor(0x1f, 0x8a, 0xa6));
    tile.setColorAt(1, QColor(0x14, 0x2f, 0x5c));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6.5, 6.5);
    const bool small = side <= 24;
    QPen white(QColor(255, 255, 255, 235), small ? 2.6 : 2.0, Qt::SolidLine, Qt::RoundCap,
               Qt::RoundJoin);
    p.setBrush(Qt::NoBrush);
    // A crest on the left half and a trough on the right. The control points lie 4 units off the
    // line, but a curve like this reaches three quarters of that, so the wave swings 3 units. The
    // controls beside (16, y) are in line with it, which makes the halves join smoothly.
    const auto wave = [](double y) {
        QPainterPath path;
        path.moveTo(5, y);
        path.cubicTo(9, y - 4, 12, y - 4, 16, y);
        path.cubicTo(20, y + 4, 23, y + 4, 27, y);
        return path;
    };
    p.setPen(white);
    // With its crest 3 units up, the wave peaks at 18, or 19 on small sides. The arrows end at 15,
    // so the strokes stay apart; the lower line on small sides makes room for the thicker pens.
    p.drawPath(wave(small ? 22 : 21));
    if (!small) {
        QPen faint = white;
        faint.setColor(QColor(255, 255, 255, 120));
        faint.setWidthF(1.2);
        p.setPen(faint);
        p.drawPath(wave(26));
    }
    QPen accent(QColor(0xff, 0xa2, 0x2e), small ? 2.6 : 2.0, Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin);
    p.setPen(accent);
    // Up on the left, down on the right.
    p.drawLine(QPointF(11, 15), QPointF(11, 6));
    p.drawPolyline(QPolygonF({QPointF(7.5, 9.5), QPointF(11, 6), QPointF(14.5, 9.5)}));
    p.drawLine(QPointF(21, 6), QPointF(21, 15));
    p.drawPolyline(QPolygonF({QPointF(17.5, 11.5), QPointF(21, 15), QPointF(24.5, 11.5)}));
    p.end();
    return c.image;
}

// Top bar images. They sit on the theme's blue and are drawn in their own
// colours, not tinted: white strokes with the program's orange accent.

const QColor kBarInk(255, 255, 255, 235);
// The program icon and the status icon write the same orange out in their own pens, so a new
// accent colour has to be changed there as well.
const QColor kAccent(0xff, 0xa2, 0x2e);

// Two arrows chasing each other round a circle.
QImage drawRefreshIcon(int side)
{
    Canvas c(side);
    QPainter &p = c.painter;
    const QPointF centre(16, 16);
    const double radius = 9.0;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setPen(QPen(kBarInk, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    for (int half = 0; half < 2; ++half) {
        // The arcs run from 30 to 160 and from 210 to 340 degrees, leaving gaps of 50 degrees. A
        // head reaches about 27 degrees into its gap, so it does not touch the next arc.
        const double start = 30.0 + 180.0 * half;
        p.drawArc(box, static_cast<int>(start * 16), static_cast<int>(130 * 16));
        // The head at the arc's end, pointing along it.
        const double end = (start + 130.0) * std::numbers::pi / 180.0;
        // Sine is subtracted because y grows downwards in the image while angles run
        // counterclockwise. The first arc ends at 160 degrees, so this point is about (7.5, 12.9).
        const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
        // Unit vectors at the arc's end: one along the direction of travel, the other pointing
        // away from the centre. For 160 degrees the first is about (-0.34, 0.94), so the head's
        // point lands near (6.0, 17.2), down the left side.
        const QPointF along(-std::sin(end), -std::cos(end));
        const QPointF across(std::cos(end), -std::sin(end));
        QPainterPath head;
        head.moveTo(tip + along * 4.5);
        head.lineTo(tip + across * 4.0);
        head.lineTo(tip - across * 4.0);
        head.closeSubpath();
        p.setBrush(kBarInk);
        p.setPen(Qt::NoPen);
        p.drawPath(head);
        // Restores the stroke for the second arc, which would otherwise be drawn with no pen.
        p.setPen(QPen(kBarInk, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
    }
    p.end();
    return c.image;
}

// The logo's still part: a globe with its meridian and equator.
QImage drawLogoInner(int side)
{
    Canvas c(side);
    QPainter &p = c.painter;
    p.setPen(QPen(kBarInk, 1.8));
    p.setBrush(QColor(255, 255, 255, 40));
    // With half its pen the globe reaches 9.4 units from the centre, and the spinning ring starts
    // at 11.8, so the two do not touch when laid over each other.
    p.drawEllipse(QPointF(16, 16), 8.5, 8.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBarInk, 1.2));
    p.drawEllipse(QPointF(16, 16), 3.8, 8.5);
    p.drawLine(QPointF(7.5, 16), QPointF(24.5, 16));
    p.end();
    return c.image;
}

// The logo's spinning part: an orange ring broken in two, each half with
// a bright end, so that its turning shows.
QImage drawLogoOuter(int side)
{
    Canvas c(side);
    QPainter &p = c.painter;
    // Centred on (16, 16), the middle of the canvas, so the ring turns about its own centre
    // without wobbling. Its widest stroke reaches 15.2 units out and is not cut off at the edges.
    const QRectF ring(2.5, 2.5, 27, 27);
    p.setBrush(Qt::NoBrush);
    for (int half = 0; half < 2; ++half) {
        const int start = (20 + 180 * half) * 16;
        p.setPen(QPen(kAccent, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, start, 140 * 16);
        p.setPen(QPen(kBarInk, 3.4, Qt::SolidLine, Qt::RoundCap));
        // The bright part covers the last 15 of each arc's 140 degrees: 145 to 160 on the first
        // half, 325 to 340 on the second. It is drawn after the orange and slightly wider, so it
        // hides the orange end completely.
        p.drawArc(ring, start + 125 * 16, 15 * 16);
    }
    p.end();
    return c.image;
}

using Drawing = std::function<void(QPainter &, const Style &)>;

// Gives the drawing a fresh transparent canvas, so no pen, brush or composition mode carries over
// from one image to the next.
QImage render(const Drawing &draw, bool filled, int side)
{
    Canvas c(side);
    draw(c.painter, Style {filled});
    c.painter.end();
    return c.image;
}

// Reports a failure by path and returns it instead of stopping; main() combines the results, so
// one unwritable image does not keep the others from being drawn.
bool save(const QImage &image, const QString &path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before Qt starts, so a wrong call gets its usage text without needing a display.
    // Exit code 2 means wrong usage, 1 that some output could not be written.
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s <app/resources directory> <common/resources directory> "
                     "<widget/resources directory>\n",
                     argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QDir resources(QString::fromLocal8Bit(argv[1]));
    // The interface header icons belong to both programs.
    const QDir commonResources(QString::fromLocal8Bit(argv[2]));
    // Saving an image does not create directories, so the target ones are made first, with missing
    // parents; existing ones are left as they are.
    QDir().mkpath(resources.filePath(QStringLiteral("images")));
    QDir().mkpath(commonResources.filePath(QStringLiteral("images")));
    QDir().mkpath(resources.filePath(QStringLiteral("icons")));
    const QDir widgetResources(QString::fromLocal8Bit(argv[3]));
    QDir().mkpath(widgetResources.filePath(QStringLiteral("tidewatch/icons")));
    bool ok = true;

    const std::vector<std::pair<const char *, Drawing>> tabs = {
        {"NetworkInfo", drawNetworkInfo},
        {"Ping", drawPing},
        {"GeoIP", drawGeoIP},
        {"Whois", drawWhois},
        {"NSLookup", drawNSLookup},
        {"Dig", drawDig},
        {"LANScanner", drawLANScanner},
    };
    for (const auto &[name, draw] : tabs) {
        const QString base = resources.filePath(QStringLiteral("images/") + QLatin1String(name));
        // 64 pixels are 32 points at "@2x". The combined assignment always evaluates save(), so
        // later images are written even after a failure.
        ok &= save(render(draw, false, 64), base + QStringLiteral("@2x.png"));
        ok &= save(render(draw, true, 64), base + QStringLiteral("Selected@2x.png"));
    }
    // These names have to match the icon name constants in InterfaceIcons.h, by which headerIcon()
    // looks the images up.
    const std::vector<std::pair<const char *, Drawing>> headers = {
        {"GlobeIcon", drawGlobe},         {"WiFiIcon", drawWiFi},
        {"BluetoothIcon", drawBluetooth}, {"ThunderboltIcon", drawThunderbolt},
        {"BridgeIcon", drawBridge},       {"EthernetIcon", drawEthernet},
    };
    for (const auto &[name, draw] : headers) {
        const QString base
            = commonResources.filePath(QStringLiteral("images/") + QLatin1String(name));
        ok &= save(render(draw, false, 40), base + QStringLiteral("@2x.png"));
    }
    // These functions take a side and return a finished image: they choose their own colours and
    // have no selected variant, so they bypass render() and Style.
    const std::vector<std::pair<const char *, QImage (*)(int)>> bar = {
        {"RefreshIcon", drawRefreshIcon},
        {"LogoInner", drawLogoInner},
        {"LogoOuter", drawLogoOuter},
    };
    for (const auto &[name, draw] : bar) {
        const QString base = resources.filePath(QStringLiteral("images/") + QLatin1String(name));
        ok &= save(draw(64), base + QStringLiteral("@2x.png"));
    }
    const std::vector<std::pair<const char *, Drawing>> devices = {
        {"DeviceIcon-generic", drawGenericDevice}, {"DeviceIcon-gateway", drawGateway},
        {"DeviceIcon-android", drawAndroidPhone},  {"DeviceIcon-windows", drawDesktopWindows},
        {"DeviceIcon-linux", drawTerminal},        {"DeviceIcon-ipad", drawTablet},
        {"DeviceIcon-iphone", drawSmartphone},     {"DeviceIcon-imac", drawAllInOne},
        {"DeviceIcon-macbook", drawLaptop},        {"DeviceIcon-appletv", drawMediaBox},
        {"DeviceIcon-router", drawRouter},         {"DeviceIcon-modem", drawModem},
        {"DeviceIcon-computer", drawComputer},
    };
    for (const auto &[name, draw] : devices) {
        const QString base = resources.filePath(QStringLiteral("images/") + QLatin1String(name));
        ok &= save(render(draw, false, 80), base + QStringLiteral("@2x.png"));
    }
    for (const Brand &brand : kBrands) {
        const QString path
            = resources.filePath(QStringLiteral("images/BrandLogo-")
                                 + QLatin1String(brand.identifier) + QStringLiteral("@2x.png"));
        ok &= save(drawBrandBadge(brand.label), path);
    }
    ok &= writeBrandsMap(resources.filePath(QStringLiteral("corvane/BrandsMap.plist")));
    // Here the side is the real pixel size and part of the file name, without "@2x". Both drawing
    // functions switch to their bolder form at 24 and below.
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString path = resources.filePath(QStringLiteral("icons/corvane-%1.png").arg(side));
        ok &= save(drawProgramIcon(side), path);
        ok &= save(
            drawTidewatchIcon(side),
            widgetResources.filePath(QStringLiteral("tidewatch/icons/tidewatch-%1.png").arg(side)));
    }
    return ok ? 0 : 1;
}
