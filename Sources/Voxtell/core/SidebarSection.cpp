/*
 * Answers what the window needs to know about its pages from one constant table with a row per
 * section, in the enum's declaration order. Lookups by section index straight into the table, and
 * the lookup by raw value scans it. Titles are stored as Russian keys and go through L at each
 * call, so a new language shows at the next read. The sidebar's grouping is a separate list built
 * once, and it too holds header keys, not translated text.
 */
#include "SidebarSection.h"

#include "Localizer.h"

#include <array>

namespace voxtell {
namespace {

// The position of a row is its key: info() casts the enum value to an index with no check. Two
// rows swapped would still compile and give each section the other's title. For example,
// macCommands has value 10 and must be the eleventh row.
struct SectionInfo {
    SidebarSection section;
    const char* raw;
    // Read as UTF-8 because it holds Cyrillic; `raw` and `symbol` are read as Latin-1 and must
    // stay ASCII.
    const char* titleKey;
    const char* symbol;
};

// clang-format off
constexpr std::array<SectionInfo, 18> kSections{{
    {SidebarSection::home,        "home",        "Главная",        "waveform"},
    {SidebarSection::meetings,    "meetings",    "Встречи",        "person.2.wave.2"},
    {SidebarSection::notes,       "notes",       "Заметки",        "note.text"},
    {SidebarSection::transcribe,  "transcribe",  "Видео и файлы",  "play.rectangle.on.rectangle"},
    {SidebarSection::history,     "history",     "История",        "clock.arrow.circlepath"},
    {SidebarSection::dashboard,   "dashboard",   "Статистика",     "chart.bar.xaxis"},
    {SidebarSection::dictation,   "dictation",   "Диктовка",       "mic"},
    {SidebarSection::modes,       "modes",       "Режимы",         "wand.and.stars"},
    {SidebarSection::dictionary,  "dictionary",  "Словарь",        "character.book.closed"},
    {SidebarSection::snippets,    "snippets",    "Шаблоны",        "text.badge.plus"},
    {SidebarSection::macCommands, "macCommands", "Команды",        "macwindow.badge.plus"},
    {SidebarSection::hotkeys,     "hotkeys",     "Клавиши",        "command"},
    {SidebarSection::panel,       "panel",       "Панель записи",  "capsule"},
    {SidebarSection::ai,          "ai",          "ИИ и модели",    "sparkles"},
    {SidebarSection::cloudAI,     "cloudAI",     "Облачный ИИ",    "cloud"},
    {SidebarSection::general,     "general",     "Общие",          "slider.horizontal.3"},
    {SidebarSection::advanced,    "advanced",    "Расширенные",    "gearshape.2"},
    {SidebarSection::about,       "about",       "О программе",    "info.circle"},
}};
// clang-format on

const SectionInfo& info(SidebarSection section) { return kSections[static_cast<std::size_t>(section)]; }

}  // namespace

QString SidebarGroup::header() const { return headerKey.isEmpty() ? QString() : L(headerKey); }

namespace SidebarSections {

// The span points into a function-local static, filled on the first call, so callers may keep it.
std::span<const SidebarSection> all() {
    static const std::array<SidebarSection, 18> sections = [] {
        std::array<SidebarSection, 18> out{};
        for (std::size_t i = 0; i < kSections.size(); ++i) out[i] = kSections[i].section;
        return out;
    }();
    return sections;
}

QString raw(SidebarSection section) { return QString::fromLatin1(info(section).raw); }

std::optional<SidebarSection> fromRaw(const QString& raw) {
    for (const SectionInfo& s : kSections)
        if (raw == QLatin1String(s.raw)) return s.section;
    return std::nullopt;
}

QString titleKey(SidebarSection section) { return QString::fromUtf8(info(section).titleKey); }

QString title(SidebarSection section) { return L(titleKey(section)); }

QString symbol(SidebarSection section) { return QString::fromLatin1(info(section).symbol); }

// A section added to the enum and the table gets no row until it is also listed here.
std::span<const SidebarGroup> groups() {
    using S = SidebarSection;
    static const std::array<SidebarGroup, 2> list{{
        {QString(), {S::home, S::meetings, S::notes, S::transcribe, S::history, S::dashboard}},
        {QStringLiteral("Настройки"),
         {S::dictation, S::modes, S::dictionary, S::snippets, S::macCommands, S::hotkeys, S::panel, S::ai, S::cloudAI,
          S::general}},
    }};
    return list;
}

// While the about page is shown no sidebar row is highlighted, since about is in no group and no
// other row stands for it.
bool rowSelected(SidebarSection row, SidebarSection current) {
    return row == current || (row == SidebarSection::general && current == SidebarSection::advanced);
}

}  // namespace SidebarSections
}  // namespace voxtell
