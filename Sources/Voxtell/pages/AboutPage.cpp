/*
 * Lays out the about page once, in its constructor: a header with the logo, name and version, then
 * a card with one row per component, then the thanks. Pressing a component's licence button
 * fetches the licence text at that moment and hands it with a heading to showText, so the page
 * does not display the text itself.
 */
#include "AboutPage.h"

#include "LogoMark.h"
#include "PageParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxtell::pages {

AboutPage::AboutPage(const QString& appVersion, std::span<const settings::Component> components,
                     std::function<void(const QString& title, const QString& text)> showText,
                     std::function<void()> back, QWidget* parent)
    : Page(true, parent) {
    back_ = new BackRow(std::move(back));
    addContent(back_);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(14);
    row->addWidget(new LogoMark(56), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* name = new QLabel(QStringLiteral("Voxtell"));
    QFont title = ui::systemFont(26, QFont::Bold);
    // The families are tried in order, and the system font's own ends the list for machines with
    // neither of the others.
    title.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Quicksand"), title.family()});
    name->setFont(title);
    setTextColor(name, UI::text());
    texts->addWidget(name);
    version_ = textLabel(L(QStringLiteral("Версия %@"), {appVersion}), 13, UI::textDim());
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(version_);
    texts->addWidget(textLabel(L(QStringLiteral("Диктовка, встречи и видео — всё работает на вашем компьютере.")), 12.5,
                               UI::textFaint()));
    row->addLayout(texts);
    row->addStretch(1);
    addContent(header);

    addContent(new ui::SectionLabel(L(QStringLiteral("Открытые компоненты"))));
    auto* card = new ui::Card(0);
    for (size_t i = 0; i < components.size(); ++i) {
        const settings::Component& c = components[i];
        auto* trailing = new QWidget;
        auto* cells = new QHBoxLayout(trailing);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(10);
        auto* licence = new QPushButton(QString::fromUtf8(c.licence));
        licence->setFlat(true);
        licence->setCursor(Qt::PointingHandCursor);
        licence->setFont(ui::systemFont(12, QFont::Normal, true));
        licence->setToolTip(L(QStringLiteral("Текст лицензии")));
        licence->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }"
                                              "QPushButton:hover { text-decoration: underline; }")
                                   .arg(ui::color(UI::textDim()).name()));
        const QString heading = QString::fromUtf8(c.name) + QStringLiteral(" — ") + QString::fromUtf8(c.licence);
        // The handler owns copies, since c refers into a span that need not outlive the
        // constructor. Whatever the component's fields merely point to must still exist at the
        // press. An empty showText makes the press do nothing.
        connect(licence, &QPushButton::clicked, this, [showText, heading, c] {
            if (showText) showText(heading, settings::licenceText(c));
        });
        cells->addWidget(licence);
        // Kept in component order, so licenceButtons()[i] belongs to components[i].
        licences_ << licence;
        // The last row is told apart by its index: with three components, i = 2 gives 3 == 3. The
        // author goes through the localizer, while the name is shown as written.
        card->addContent(new ui::SettingRow(QString::fromUtf8(c.name), L(QString::fromUtf8(c.author)),
                                            i + 1 == components.size(), trailing));
    }
    addContent(card);
    addContent(
        new ui::Footnote(L(QStringLiteral("Спасибо авторам открытых проектов: без них Voxtell не было бы. "
                                          "Тексты лицензий лежат внутри приложения."))));
}

}  // namespace voxtell::pages
