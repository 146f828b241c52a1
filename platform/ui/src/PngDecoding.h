#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <optional>

namespace pfui {

// The PNG image in the bytes as ARGB32 (not premultiplied), read with
// libpng. A null image for bytes that are not a whole, valid PNG, that
// would need more than Qt's allocation limit (128 MiB) of pixels, or whose
// samples libpng would convert where Qt's reader does not (sixteen bits a
// sample, a colour space other than sRGB): callers hand those to Qt.
//
// Qt's image reader asks every image-format plugin whether it knows a
// format before it tries its own, and lists them by reading each plugin's
// file: the first image a process read that way cost two to three
// milliseconds, whichever format it was. Every image the program ships and
// every map tile is a PNG.
QImage decodePng(const unsigned char *bytes, std::size_t size);

// The size a PNG's header announces, read without decoding it; nullopt
// for bytes that are not a PNG.
std::optional<QSize> pngSize(const unsigned char *bytes, std::size_t size);

// The picture in the bytes, whatever its format: a PNG through
// decodePng(), anything else (and a PNG it leaves) through Qt's readers,
// chosen by the content. A null image when no reader takes the bytes.
QImage decodeImage(const unsigned char *bytes, std::size_t size);

} // namespace pfui
