/*
 * Makes the pictures the CA service hands out. QR codes are rendered by libzint into an RGB bitmap
 * and saved as PNG through Qt. Seals are a red ring with a name and a fixed caption, painted with
 * QPainter and saved as PNG or JPEG by Qt's writers, or as a two-colour GIF by giflib writing into
 * memory through a callback. Each call builds its picture afresh and keeps nothing.
 */
#include "CaImages.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <gif_lib.h>
#include <zint.h>

namespace caservice {

namespace {

int appendGif(GifFileType *gif, const GifByteType *data, int n)
{
    // giflib's write callback: UserData is the QByteArray given to EGifOpen, and returning n tells
    // giflib the whole chunk was taken.
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), n);
    return n;
}

// Two colours, red on white: the seal as a GIF.
QByteArray gifOf(const QImage &image)
{
    QByteArray out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, appendGif, &error);
    if (!gif)
        return {};
    GifColorType colours[2] = {{255, 255, 255}, {200, 0, 0}};
    ColorMapObject *map = GifMakeMapObject(2, colours);
    bool ok = EGifPutScreenDesc(gif, image.width(), image.height(), 1, 0, map) == GIF_OK
              && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    QByteArray line(image.width(), '\0');
    for (int y = 0; ok && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRed(image.pixel(x, y)) > 150 && qGreen(image.pixel(x, y)) < 150 ? 1 : 0;
        ok = EGifPutLine(gif, reinterpret_cast<GifPixelType *>(line.data()), image.width()) == GIF_OK;
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    // A failing line stops the loop, and the result is then an empty array rather than a truncated
    // GIF.
    return ok ? out : QByteArray();
}

}  // namespace

QByteArray qrPng(const QString &text)
{
    zint_symbol *symbol = ZBarcode_Create();
    if (!symbol)
        return {};
    symbol->symbology = BARCODE_QRCODE;
    symbol->scale = 4;
    symbol->option_1 = 2;  // error correction M
    const QByteArray data = text.toUtf8();
    QByteArray png;
    // Results below ZINT_ERROR are only warnings and still give a bitmap. On an error the PNG
    // stays empty.
    if (ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()), 0) < ZINT_ERROR) {
        QImage image(symbol->bitmap_width, symbol->bitmap_height, QImage::Format_RGB888);
        // Copied row by row because a QImage scanline is padded to four bytes: a 117-pixel-wide
        // code has 351 bytes of RGB per row but 352 per scanline.
        for (int y = 0; y < symbol->bitmap_height; ++y)
            memcpy(image.scanLine(y), symbol->bitmap + size_t(y) * symbol->bitmap_width * 3, size_t(symbol->bitmap_width) * 3);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    ZBarcode_Delete(symbol);
    return png;
}

QByteArray sealImage(const QString &name, const char *format)
{
    QImage image(240, 240, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        const QColor red(200, 0, 0);
        p.setPen(QPen(red, 8));
        p.drawEllipse(QRectF(10, 10, 220, 220));
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        // A name of up to three characters is drawn at 56 pixels and one of four or more at 44, to
        // fit the 200-pixel-wide box.
        font.setPixelSize(name.size() > 3 ? 44 : 56);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(20, 60, 200, 90), Qt::AlignCenter, name);
        font.setPixelSize(22);
        font.setBold(false);
        p.setFont(font);
        p.drawText(QRectF(20, 150, 200, 40), Qt::AlignCenter, QStringLiteral("药师签章"));
    }
    if (qstrcmp(format, "GIF") == 0)
        return gifOf(image);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return out;
}

}  // namespace caservice
