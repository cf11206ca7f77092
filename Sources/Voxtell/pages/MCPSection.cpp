/*
 * Builds the settings section that lets outside assistants connect, and keeps it in step with an
 * MCPSectionModel. The constructor lays out two switches and a card of connection rows, and wires
 * the switches and buttons straight to methods of the model. Results come back by one path: the
 * model emits changed, and refresh reads its state into the widgets. The section keeps no copy of
 * that state.
 */
#include "MCPSection.h"

#include "PageParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace voxtell::pages {

namespace {

// A connection row: the symbol in the accent colour, the title over the subtitle, the action.
QWidget* connectionRow(const QString& icon, const QString& title, QLabel* subtitle,
                       std::initializer_list<QWidget*> actions, const ThemeColor& accent) {
    // Nothing here is given a parent by hand: adding to the row's layout makes the row the parent,
    // and the texts column hands over its labels when it joins that layout. The row itself has no
    // parent until the caller adds it somewhere.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(symbolLabel(icon, 15, accent, 24));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, 13, UI::text(), QFont::DemiBold));
    texts->addWidget(subtitle);
    layout->addLayout(texts);
    // The stretch takes the spare width, so the texts stay beside the symbol and the actions sit
    // at the far edge.
    layout->addStretch(1);
    for (QWidget* action : actions) layout->addWidget(action);
    return row;
}

}  // namespace

MCPSection::MCPSection(Preferences& prefs, MCPInstaller installer, Clipboard& clipboard, ConfirmDialog confirm,
                       QWidget* parent)
    : QWidget(parent), model_(new MCPSectionModel(prefs, std::move(installer), clipboard, std::move(confirm), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* switches = new ui::Card(0);
    read_ = new ui::ThemedToggle;
    video_ = new ui::ThemedToggle;
    switches->addContent(
        new ui::SettingRow(L(QStringLiteral("Разрешить ассистентам читать встречи и заметки")),
                           L(QStringLiteral("Только чтение. Данные передаются ассистенту, только когда вы сами его об "
                                            "этом просите")),
                           false, read_));
    switches->addContent(new ui::SettingRow(
        L(QStringLiteral("Разрешить ассистентам работать с видео")),
        L(QStringLiteral("Для монтажа с Claude и DaVinci Resolve: искать ролики на YouTube и скачивать нужные куски в "
                         "~/Videos/Voxtell/YouTube, расшифровывать папки с вашими видео (рядом появятся .srt и .txt)")),
        true, video_));
    // toggled fires on changes made by code as well as on clicks, which is why refresh blocks the
    // switches' signals while it sets them.
    connect(read_, &QAbstractButton::toggled, model_, &MCPSectionModel::setEnabled);
    connect(video_, &QAbstractButton::toggled, model_, &MCPSectionModel::setVideoEnabled);
    layout->addWidget(switches);

    videoNote_ = new ui::Footnote(
        L(QStringLiteral("Попросите Claude, например: «Расшифруй папку ~/Videos/Интервью» или «Смонтируй выпуск в "
                         "DaVinci и подбери перебивки с YouTube из официальных роликов». Для перебивок берите короткие "
                         "фрагменты и подписывайте источник: права на ролики принадлежат их авторам.")));
    layout->addWidget(videoNote_);

    // The connections, while agents may do anything at all.
    const ThemeColor accent = ui::themeOf(this).accent;
    auto* card = new ui::Card(18);
    auto* stack = new QWidget;
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(14);
    stackLayout->addWidget(wrapped(textLabel(
        L(QStringLiteral("После подключения можно писать ассистенту, например: «Посмотри в Voxtell мои созвоны за "
                         "сентябрь и выпиши задачи на октябрь».")),
        12.5, UI::textDim())));

    connect_ = new ui::AccentButton(L(QStringLiteral("Подключить")));
    disconnect_ = new ui::GhostButton(L(QStringLiteral("Отключить")), UI::text());
    claudeSubtitle_ = textLabel(QString(), 11.5, UI::textFaint());
    // Both buttons sit in one row; refresh shows one of them at a time, by whether Claude is
    // connected.
    stackLayout->addWidget(connectionRow(QStringLiteral("app.badge"), L(QStringLiteral("Приложение Claude")),
                                         claudeSubtitle_, {connect_, disconnect_}, accent));
    connect(connect_, &QPushButton::clicked, model_, &MCPSectionModel::connectClaude);
    connect(disconnect_, &QPushButton::clicked, model_, &MCPSectionModel::disconnectClaude);

    claudeCode_ = new ui::GhostButton(L(QStringLiteral("Скопировать команду")), UI::text());
    stackLayout->addWidget(connectionRow(
        QStringLiteral("terminal"), QStringLiteral("Claude Code"),
        textLabel(L(QStringLiteral("Вставьте команду в терминал")), 11.5, UI::textFaint()), {claudeCode_}, accent));
    connect(claudeCode_, &QPushButton::clicked, model_, &MCPSectionModel::copyClaudeCodeCommand);

    codex_ = new ui::GhostButton(L(QStringLiteral("Скопировать команду")), UI::text());
    stackLayout->addWidget(connectionRow(
        QStringLiteral("chevron.left.forwardslash.chevron.right"), L(QStringLiteral("Codex (подписка ChatGPT)")),
        textLabel(L(QStringLiteral("Вставьте команду в терминал")), 11.5, UI::textFaint()), {codex_}, accent));
    connect(codex_, &QPushButton::clicked, model_, &MCPSectionModel::copyCodexCommand);

    message_ = wrapped(textLabel(QString(), 12, accent));
    stackLayout->addWidget(message_);
    card->addContent(stack);
    // Kept so that refresh can hide the rows and the message line together.
    connections_ = card;
    layout->addWidget(card);

    connectionsNote_ = new ui::Footnote(L(QStringLiteral(
        "В обычном приложении ChatGPT подключение таких программ пока доступно только в режиме разработчика. Для "
        "ChatGPT есть кнопка «Спросить ИИ» у каждой встречи.")));
    layout->addWidget(connectionsNote_);

    connect(model_, &MCPSectionModel::changed, this, &MCPSection::refresh);
    // The first call fills in what was left blank above: the switch positions, the Claude
    // subtitle, the message and which parts show. It comes last because the widgets must be in
    // their layouts by then: setVisible(true) on a widget without a parent would open it as a
    // window of its own.
    refresh();
}

// Copies the state afresh each time instead of tracking what differed, so an extra call does no
// harm.
void MCPSection::refresh() {
    const MCPSectionModel& m = *model_;
    {
        // Without the blockers, setChecked would emit toggled and send the value just read back to
        // the model as if the user had pressed the switch. The inner scope ends the blocking as
        // soon as both are set.
        const QSignalBlocker quietRead(read_);
        const QSignalBlocker quietVideo(video_);
        read_->setChecked(m.enabled());
        video_->setChecked(m.videoEnabled());
    }
    // The video note follows the video switch alone; the card and its footnote follow
    // showsConnections.
    videoNote_->setVisible(m.videoEnabled());
    connections_->setVisible(m.showsConnections());
    connectionsNote_->setVisible(m.showsConnections());
    connect_->setVisible(!m.claudeConnected());
    disconnect_->setVisible(m.claudeConnected());
    claudeSubtitle_->setText(m.claudeConnected()
                                 ? L(QStringLiteral("Подключено. Перезапустите Claude, если он открыт."))
                                 : L(QStringLiteral("В одно нажатие")));
    // With no message the line is hidden and its text cleared too, so no old message stays in the
    // label.
    message_->setVisible(m.message().has_value());
    message_->setText(m.message().value_or(QString()));
}

}  // namespace voxtell::pages
