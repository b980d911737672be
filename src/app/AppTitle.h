#pragma once
// The application title: the caption of every message box the program shows
// (apart from the input-warning dialog, which carries "Ошибка").

#include <QString>

inline constexpr const char* AppTitleUtf8 = "Конфигуратор ZR7V";

inline QString AppTitle() { return QString::fromUtf8(AppTitleUtf8); }
