#include "ProgramIcon.h"

#include <QString>

// Resources of a static library are registered by hand; outside any namespace.
static void InitProgramIconResource()
{
    Q_INIT_RESOURCE(ProgramIcon);
}

QIcon ProgramIcon()
{
    InitProgramIconResource();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/program-icon/%1-%2.png").arg(QLatin1String(ProgramIconName)).arg(size),
                     QSize(size, size));
    return icon;
}
