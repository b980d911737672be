/*
 * Turns the engine's firmware blocks and verify differences into a result. Each block gets a JSON
 * entry with its type, address, size and whether it is equal, and a differing block also gets a
 * line of text. A run that did not end Ok is passed through without block data.
 */
#include "VerifyCommand.h"

#include "ProgEngine.h"

#include <QJsonArray>

#include <algorithm>
#include <cstdio>

namespace {
std::string Hex(std::uint32_t value)
{
    char text[16];
    // At least six upper-case hex digits, so 0x1A2B gives "0x001A2B"; the 16-byte buffer holds any
    // 32-bit value.
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(value));
    return text;
}
} // namespace

TResult FirmwareVerifyResult(const TProgEngine& engine, TResult operated)
{
    if (operated.Exit != ExitCode::Ok)
        return operated;
    const auto& blocks = engine.FirmwareBlocks();
    const auto& differences = engine.VerifyDifferences();
    QJsonArray list;
    std::string text;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        QJsonObject o;
        o.insert(QStringLiteral("type"), blocks[i].BlockType);
        o.insert(QStringLiteral("address"), static_cast<qint64>(blocks[i].Address));
        o.insert(QStringLiteral("size"), static_cast<qint64>(blocks[i].DataSize));
        // Only the first difference recorded for block i is used, and its address is the one
        // reported.
        const auto differing = std::find_if(differences.begin(), differences.end(),
                                            [i](const TProgEngine::TVerifyDifference& d) { return d.Block == i; });
        o.insert(QStringLiteral("equal"), differing == differences.end());
        if (differing != differences.end()) {
            o.insert(QStringLiteral("first_difference"), static_cast<qint64>(differing->Address));
            // The text numbers blocks from 1, so the block at index 0 reads as block 1.
            text += "Блок " + std::to_string(i + 1) + " (адрес " + Hex(blocks[i].Address) + ", " +
                    std::to_string(blocks[i].DataSize) + " байт): отличается начиная с адреса " +
                    Hex(differing->Address) + "\n";
        }
        list.append(o);
    }
    TResult result = std::move(operated);
    result.Data.insert(QStringLiteral("equal"), differences.empty());
    result.Data.insert(QStringLiteral("blocks"), list);
    if (differences.empty()) {
        result.Message = "Прошивка устройства совпадает с файлом.";
        result.Text = result.Message + "\n";
    } else {
        // The count is of difference entries, and only a nonempty list turns the exit to Differ.
        result.Exit = ExitCode::Differ;
        result.Message = "Прошивка устройства отличается от файла: блоков с различиями " +
                         std::to_string(differences.size()) + ".";
        result.Text = text;
    }
    return result;
}
