#include <pfui/ImageDecoding.h>

#include <pf/BitmapImage.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace {

pf::Data encoded(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    const QByteArray bytes = buffer.data();
    return pf::Data(bytes.begin(), bytes.end());
}

TEST(ImageDecodingTest, DecodesEveryFormatByContent)
{
    pfui::installImageDecoder();
    ASSERT_TRUE(pf::BitmapImage::hasDecoder());
    QImage picture(5, 3, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 0));
    picture.setPixelColor(0, 0, QColor(0, 0, 255));
    for (const char *format : {"png", "jpeg", "bmp", "tiff", "ico"}) {
        SCOPED_TRACE(format);
        const std::shared_ptr<pf::BitmapImage> image
            = pf::BitmapImage::imageWithData(encoded(picture, format));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelsWide(), 5);
        EXPECT_EQ(image->pixelsHigh(), 3);
        ASSERT_EQ(image->pixels().size(), 15u);
        if (std::string_view(format) != "jpeg") {
            EXPECT_EQ(image->pixels()[0], 0xFF0000FFu);
            EXPECT_EQ(image->pixels()[1], 0xFFFF0000u);
        }
    }
    EXPECT_FALSE(pf::BitmapImage::imageWithData(pf::dataFromString("no picture at all")));
    EXPECT_FALSE(pf::BitmapImage::imageWithData(pf::Data {}));
}

} // namespace
