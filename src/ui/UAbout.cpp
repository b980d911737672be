/*
 * Builds the About box with fixed pixel geometry: a logo panel on top, an info panel with five
 * caption/value rows below it, and an OK button. The constructor registers the resources, sets an
 * 8-point font, builds the controls, then fills the values from the running executable.
 * ShowFileInfo can refill them from any file. MakeRow pairs each caption with its value label and
 * shifts the value right when the caption is wider than planned.
 */
#include "UAbout.h"

#include "FileVersionInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace {

// The logo panel (89) and info panel (130) stack to y 219, and the OK button sits at y 258 within
// the 294-pixel client height.
constexpr int ClientWidth = 408;
constexpr int ClientHeight = 294;
constexpr int LogoHeight = 89;
constexpr int InfoHeight = 130;
constexpr int LabelHeight = 16;
constexpr int CaptionX = 8;
constexpr int CaptionGap = 3;

// A top-aligned panel with a lowered outer and a raised inner bevel.
QFrame* MakePanel(QWidget* parent, const char* name, int top, int height)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setMidLineWidth(0);
    panel->setGeometry(0, top, ClientWidth, height);
    return panel;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Values run to the panel's right edge; a text too long for it is cut there.
    label->setGeometry(x, y, ClientWidth - 8 - x, LabelHeight);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The logo is compiled into this layer's static library; naming its resource
// here keeps the linker from dropping it. (Outside any namespace, as the
// resource's registration function is global.)
static void LoadAboutResources()
{
    Q_INIT_RESOURCE(about);
}

TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent)
{
    // Registered before CreateControls loads ":/about/logo.png" from the resources.
    LoadAboutResources();
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    QFont smallFont = font();
    smallFont.setPointSize(8);
    // Set before any control is made, so the labels inherit it and MakeRow measures captions in
    // it.
    setFont(smallFont);
    setFixedSize(ClientWidth, ClientHeight);
    setSizeGripEnabled(false);
    CreateControls();
    TntFormCreate();
}

void TfmAbout::CreateControls()
{
    pLogo = MakePanel(this, "pLogo", 0, LogoHeight);
    imLogo = new QLabel(pLogo);
    imLogo->setObjectName(QStringLiteral("imLogo"));
    // contentsRect excludes the panel's frame, so the logo is centred inside the bevel.
    imLogo->setGeometry(pLogo->contentsRect());
    imLogo->setAlignment(Qt::AlignCenter);
    imLogo->setPixmap(QPixmap(QStringLiteral(":/about/logo.png")));

    pInfo = MakePanel(this, "pInfo", LogoHeight, InfoHeight);
    // Each row gives its planned value x and its y. Only x can move, and only to the right.
    MakeRow(FileDescription, lblFileDiscriptionValue, "FileDescription", "lblFileDiscriptionValue",
            QStringLiteral("Описание :"), QStringLiteral("Описание файла"), 70, 13);
    MakeRow(ProductName, lblProductNameValue, "ProductName", "lblProductNameValue",
            QStringLiteral("Продукт :"), QStringLiteral("Имя продукта"), 61, 36);
    MakeRow(Version, lblVersionValue, "Version", "lblVersionValue",
            QStringLiteral("Версия :"), QStringLiteral("Версия продукта"), 59, 60);
    MakeRow(Copyright, lblCopyrightValue, "Copyright", "lblCopyrightValue",
            QStringLiteral("Права :"), QStringLiteral("Права"), 55, 83);
    MakeRow(Comments, lblCommentsValue, "Comments", "lblCommentsValue",
            QStringLiteral("Комментарии :"), QStringLiteral("Комментарии"), 94, 105);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(165, 258, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TfmAbout::MakeRow(QLabel*& caption, QLabel*& value, const char* captionName, const char* valueName,
                       const QString& captionText, const QString& placeholder, int valueX, int y)
{
    caption = MakeLabel(pInfo, captionName, captionText, CaptionX, y);
    // The places suit a narrow 8-point font; where the platform's font sets the
    // caption wider, its value moves right instead of running over it.
    const int captionEnd = CaptionX + caption->fontMetrics().horizontalAdvance(captionText) + CaptionGap;
    // Example: if the caption text measures 62 pixels, captionEnd is 8 + 62 + 3 = 73, so the value
    // starts at 73 instead of 70.
    value = MakeLabel(pInfo, valueName, placeholder, std::max(valueX, captionEnd), y);
    // The caption is cut to end where its value begins, so the two never overlap.
    caption->resize(value->x() - CaptionX, LabelHeight);
}

void TfmAbout::TntFormCreate()
{
    ShowFileInfo(QCoreApplication::applicationFilePath());
}

void TfmAbout::ShowFileInfo(const QString& path)
{
    TFileVersionInfo info;
    ReadFileVersionInfo(path, info);
    // Eight digits, year then month then day, from the file's modification time in local time.
    const QString date = QFileInfo(path).lastModified().toLocalTime().toString(QStringLiteral("yyyyMMdd"));
    lblFileDiscriptionValue->setText(info.FileDescription);
    lblProductNameValue->setText(info.ProductName);
    // The version text is followed by the file's date in parentheses.
    lblVersionValue->setText(info.FileVersion + QStringLiteral(" (") + date + QStringLiteral(")"));
    lblCopyrightValue->setText(info.LegalCopyright);
    lblCommentsValue->setText(info.Comments);
}
