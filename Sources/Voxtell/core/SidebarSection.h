#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <span>

namespace voxtell {

// The pages of the main window, in sidebar order.
enum class SidebarSection {
    home,
    meetings,
    notes,
    transcribe,
    history,
    dashboard,
    dictation,
    modes,
    dictionary,
    snippets,
    macCommands,
    hotkeys,
    panel,
    ai,
    cloudAI,
    general,
    advanced,
    about
};

// One group of sidebar rows: an optional header over its sections.
struct SidebarGroup {
    QString headerKey;  // Russian source text; empty for the group without a header
    QList<SidebarSection> sections;
    // The header in the current interface language, looked up at every read.
    QString header() const;
};

namespace SidebarSections {

// All eighteen, in declaration order.
std::span<const SidebarSection> all();

// The raw value: the case name ("macCommands").
QString raw(SidebarSection section);
// Exact, case-sensitive; none for anything else.
std::optional<SidebarSection> fromRaw(const QString& raw);

QString titleKey(SidebarSection section);
// The title in the current interface language, looked up at every read.
QString title(SidebarSection section);
// The name of the symbol the row shows (the icon set maps it to a picture).
QString symbol(SidebarSection section);

// The sidebar's rows: six without a header, then ten under "Настройки". `advanced` and
// `about` have no row: the general settings page opens them.
std::span<const SidebarGroup> groups();

// Whether the row of `row` is highlighted while `current` is shown: its own section, and
// the general row while the advanced page is shown.
bool rowSelected(SidebarSection row, SidebarSection current);

}  // namespace SidebarSections

}  // namespace voxtell
