/*
 * Supplies the facts for an about page: a fixed table of third-party components, the licence text
 * of each, read on request from the program's resources, and the version line. The table holds
 * only file names, and `licenceText` turns one into a resource path.
 */
#include "About.h"

#include <QFile>

#include <array>

namespace voxtell::settings {
namespace {

// clang-format off
constexpr std::array<Component, 17> kComponents{{
    {"Whisper",             "OpenAI",                          "MIT",         "whisper-model.txt"},
    {"whisper.cpp",         "Georgi Gerganov",                 "MIT",         "whisper.cpp.txt"},
    {"llama.cpp",           "Georgi Gerganov и участники",     "MIT",         "llama.cpp.txt"},
    {"Qwen3.5 / Qwen3",     "Alibaba Cloud",                   "Apache 2.0",  "qwen.txt"},
    {"GigaAM-v3",           "Сбер (SaluteDevices)",            "MIT",         "gigaam.txt"},
    {"Xlib, XTest, XInput", "X.Org Foundation",                "MIT",         "xorg.txt"},
    {"yt-dlp",              "yt-dlp",                          "Unlicense",   "yt-dlp.txt"},
    {"QuickJS",             "Fabrice Bellard, Charlie Gordon", "MIT",         "quickjs.txt"},
    {"Qt 6",                "The Qt Company",                  "LGPL 3.0",    "qt.txt"},
    {"ONNX Runtime",        "Microsoft",                       "MIT",         "onnxruntime.txt"},
    {"FFTW 3",              "Matteo Frigo, Steven G. Johnson", "GPL 2.0+",    "fftw.txt"},
    {"ICU",                 "Unicode, Inc.",                   "Unicode 3.0", "icu.txt"},
    {"PulseAudio",          "PulseAudio",                      "LGPL 2.1",    "pulseaudio.txt"},
    {"AT-SPI 2",            "GNOME",                           "LGPL 2.1",    "at-spi.txt"},
    {"libsecret",           "GNOME",                           "LGPL 2.1",    "libsecret.txt"},
    {"FFmpeg",              "FFmpeg",                          "LGPL 2.1",    "ffmpeg.txt"},
    {"Bootstrap Icons",     "The Bootstrap Authors",           "MIT",         "bootstrap-icons.txt"},
}};
// clang-format on

}  // namespace

// The span views the static table, so it stays valid for the whole run and nobody has to free it.
// The table's declared length must follow its rows: one row too many does not compile, and one too
// few leaves a blank component at the end.
std::span<const Component> aboutComponents() { return kComponents; }

QString licenceText(const Component& component) {
    QFile file(QStringLiteral(":/Licenses/") + QString::fromUtf8(component.licenceFile));
    // A missing resource gives an empty text, which the caller cannot tell from an empty licence
    // file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString appVersion(const QString& version, const QString& commit) {
    // Blank or whitespace-only parts become a question mark and the others are trimmed: " 1.2 "
    // with an empty commit gives "1.2 (?)".
    const auto part = [](const QString& s) { return s.trimmed().isEmpty() ? QStringLiteral("?") : s.trimmed(); };
    return part(version) + QStringLiteral(" (") + part(commit) + u')';
}

}  // namespace voxtell::settings
