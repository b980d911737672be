// Writes the sample project file that the package installs among its examples
// and that the package test opens with the installed program: a small
// configuration made by the program's own encoder, so it is exactly what
// "Сохранить конфигурацию" would write for it.
// Usage: zr7v-make-sample-project OUTPUT.zr7v

#include "MemoryStream.h"
#include "UConfTypes.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace {

TOutputData Output(std::uint8_t camera, std::uint8_t frame, std::u16string_view comment)
{
    TOutputData output;
    output.Camera = camera;
    output.Frame = frame;
    SetCommentField(comment, output.Comment);
    return output;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.zr7v\n", argv[0]);
        return 2;
    }
    TConfiguration config;
    config.Identifier = 12;
    config.Comment = u"Образец проекта ZR7V\r\nДве камеры у входа, одна у склада";
    config.Outputs = {Output(1, 1, u"Вход, слева"), Output(2, 3, u"Вход, справа"), Output(5, 10, u"Склад")};
    std::vector<std::uint8_t> image;
    if (!EncodeConfig(config, image)) {
        std::fprintf(stderr, "the sample configuration does not encode\n");
        return 1;
    }
    try {
        TMemoryStream(std::move(image)).SaveToFile(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
