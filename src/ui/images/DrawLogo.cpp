// Draws the About box logo (logo.png, 332 x 72, transparent background): the
// ZR7V box with its USB lead and a row of output lamps, and the product name.
// Build and run by hand after a change, then commit the picture:
//   g++ -std=c++20 -fPIC DrawLogo.cpp $(pkg-config --cflags --libs Qt6Gui) -o draw-logo
//   QT_QPA_PLATFORM=offscreen ./draw-logo logo.png

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QString target = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("logo.png");

    const QColor navy(0x1B, 0x3F, 0x73);
    const QColor steel(0x5B, 0x7D, 0xA8);
    const QColor amber(0xF2, 0x9F, 0x1D);

    QImage image(332, 72, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The USB lead entering the box from the left.
    p.setPen(QPen(steel, 3, Qt::SolidLine, Qt::RoundCap));
    QPainterPath lead;
    lead.moveTo(10, 56);
    lead.cubicTo(10, 36, 16, 36, 24, 36);
    p.drawPath(lead);
    p.setPen(Qt::NoPen);
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(4, 56, 12, 10), 2, 2);

    // The device: a rounded box with a gradient face.
    QLinearGradient face(0, 10, 0, 62);
    face.setColorAt(0, navy.lighter(135));
    face.setColorAt(1, navy);
    p.setBrush(face);
    p.setPen(QPen(navy.darker(130), 1.5));
    p.drawRoundedRect(QRectF(24, 12, 92, 48), 8, 8);

    // Sixteen output lamps in two rows, the first few lit.
    for (int i = 0; i < 16; ++i) {
        const int row = i / 8;
        const int col = i % 8;
        p.setPen(Qt::NoPen);
        p.setBrush(i % 5 == 0 ? amber : QColor(0xDD, 0xE6, 0xF2));
        p.drawEllipse(QPointF(36 + col * 10.0, 40 + row * 10.0), 3, 3);
    }
    // The status lamp and the name plate.
    p.setBrush(QColor(0x4C, 0xC3, 0x5A));
    p.drawEllipse(QPointF(104, 22), 3.5, 3.5);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(32, 18, 56, 8), 3, 3);

    // The product name and what the program is.
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(40);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(name);
    p.setPen(navy);
    p.drawText(QRectF(130, 2, 200, 46), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZR7V"));

    p.setPen(amber);
    p.setBrush(amber);
    p.drawRect(QRectF(132, 48, 188, 2));

    QFont tag(QStringLiteral("DejaVu Sans"));
    tag.setPixelSize(13);
    p.setFont(tag);
    p.setPen(steel.darker(120));
    p.drawText(QRectF(132, 51, 200, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Конфигуратор устройств"));
    p.end();

    return image.save(target) ? 0 : 1;
}
