#pragma once

#include <QString>

#include <span>

namespace voxtell::settings {

// One open-source component the about page credits, with its licence text compiled in under
// ":/Licenses/<licenceFile>" (taken from the package's copyright file at build time).
struct Component {
    const char* name;
    const char* author;
    const char* licence;
    const char* licenceFile;
};

// The eight the product is built on (the model, the speech engine, the language-model
// runtime, the language models, the Russian model, the key grabs, the video tools), then what
// else the program links or runs.
std::span<const Component> aboutComponents();
inline constexpr int kMainComponents = 8;

// The licence text of a component; empty when it is not compiled in.
QString licenceText(const Component& component);

// "<version> (<commit>)"; "?" for a part the build did not know.
QString appVersion(const QString& version, const QString& commit);

}  // namespace voxtell::settings
