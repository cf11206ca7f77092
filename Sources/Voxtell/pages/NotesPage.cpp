/*
 * Joins note recording to the list of saved notes. The button's press and look both depend on the
 * recorder's phase: a press starts or finishes a recording, and the resulting `phaseChanged`
 * brings the page back to `refresh`. The page reaches the dictation controller only through the
 * `NoteRecorder` interface, which `ControllerNotes` implements by forwarding. The check box is
 * tied to its setting in both directions, with signals blocked on the way in. `refresh` also swaps
 * the list for a placeholder when the filter has no rows.
 */
#include "NotesPage.h"

#include "HistoryPage.h"
#include "PageParts.h"
#include "SymbolIcons.h"
#include "core/Localizer.h"
#include "dictation/AppController.h"
#include "settings/Bindings.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

namespace {
const QString kWhenNoField = u"notesWhenNoField"_s;

// A check box's words that wrap, and that a click on them toggles the box, as its own do.
class NotesCheckCaption : public QLabel {
public:
    NotesCheckCaption(const QString& text, QCheckBox* box) : QLabel(text), box_(box) {
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, and only inside the label, so dragging off before letting go cancels the
    // click as on a real button. `click()` toggles the box and emits its signals, so the setting
    // is saved by the same path as a click on the box itself; a disabled box ignores it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->click();
        QLabel::mouseReleaseEvent(event);
    }

private:
    QCheckBox* box_;
};
}  // namespace

ControllerNotes::ControllerNotes(AppController& controller, QObject* parent)
    : NoteRecorder(parent), controller_(controller) {
    // Signal to signal: listeners of the recorder hear the controller's phase changes without
    // knowing the controller.
    connect(&controller_, &AppController::phaseChanged, this, &NoteRecorder::phaseChanged);
}

DictationPhase ControllerNotes::phase() const { return controller_.phase(); }
void ControllerNotes::beginRecording() { controller_.beginRecording(); }
void ControllerNotes::finishRecording() { controller_.finishRecording(); }
void ControllerNotes::markAsNote() { controller_.markAsNote(); }

QString NoteButton::text(DictationPhase phase) {
    return phase == DictationPhase::recording ? L(u"Остановить"_s) : L(u"Новая заметка"_s);
}

QString NoteButton::symbol(DictationPhase phase) {
    return phase == DictationPhase::recording ? u"stop.fill"_s : u"mic.fill"_s;
}

void NoteButton::press(NoteRecorder& recorder) {
    switch (recorder.phase()) {
    case DictationPhase::idle:
        recorder.beginRecording();
        // Starting a recording clears the flag, so it is set after; a start that failed
        // left the phase idle and gets none.
        if (recorder.phase() == DictationPhase::recording) recorder.markAsNote();
        break;
    case DictationPhase::recording: recorder.finishRecording(); break;
    // Nothing can be started or finished by the button while a recording is being transcribed, so
    // the press is ignored.
    case DictationPhase::transcribing: break;
    }
}

// `services` is moved from in the first member initializer, so the models after it must read
// `services_`. The order they are built in is the declaration order in the class: `services_`,
// then `model_`, then `filter_`, which needs the model.
NotesPage::NotesPage(NotesServices services, QWidget* parent)
    : Page(true, parent),
      services_(std::move(services)),
      model_(new HistoryListModel(services_.library, services_.rows, this)),
      filter_(new HistoryFilter(*model_, true, this)) {
    addContent(new ui::PageTitle(L(u"Заметки"_s),
                                 L(u"Мысли голосом — без открытого документа. Voxtell сохраняет их здесь."_s)));

    auto* row = new QWidget;
    QHBoxLayout* layout = rowIn(row, 12);
    button_ = new ui::AccentButton(QString());
    button_->setFont(ui::systemFont(14, QFont::DemiBold));
    // Measured after `setFont`, since it depends on the button's font: a line height of 18 gives
    // 18 + 24 = 42.
    button_->setMinimumHeight(button_->fontMetrics().height() + 16 + 8);
    connect(button_, &QPushButton::clicked, this, [this] { NoteButton::press(services_.recorder); });
    layout->addWidget(button_);
    // The box's words are a label beside it, so they wrap in a narrow window instead of
    // pushing the row past the page's edge.
    const QString words = L(u"Сохранять в заметки, если курсор не в текстовом поле"_s);
    whenNoField_ = new QCheckBox;
    // The box carries no text of its own, so screen readers need the words given here.
    whenNoField_->setAccessibleName(words);
    caption_ = new NotesCheckCaption(words, whenNoField_);
    caption_->setFont(ui::systemFont(12));
    setTextColor(caption_, UI::textDim());
    caption_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Set before `toggled` is connected, so loading the setting does not write it back. A setting
    // without a value counts as on.
    whenNoField_->setChecked(services_.bindings.boolValue(kWhenNoField, true));
    connect(whenNoField_, &QCheckBox::toggled, this, [this](bool on) { services_.bindings.set(kWhenNoField, on); });
    connect(&services_.bindings, &settings::Bindings::changed, this, [this](const QString& key) {
        if (key != kWhenNoField) return;
        // The setting changed elsewhere and the box only follows it. Without the blocker
        // `setChecked` would emit `toggled` and store the value again from inside the change
        // notification.
        const QSignalBlocker quiet(whenNoField_);
        whenNoField_->setChecked(services_.bindings.boolValue(kWhenNoField, true));
    });
    auto* check = new QWidget;
    QHBoxLayout* checkLayout = rowIn(check, 6);
    checkLayout->addWidget(whenNoField_, 0, Qt::AlignVCenter);
    checkLayout->addWidget(caption_, 1, Qt::AlignVCenter);
    layout->addWidget(check, 1);
    addContent(row);

    empty_ = new Empty(u"note.text"_s,
                       L(u"Заметок пока нет.\nНажмите «Новая заметка» или диктуйте, когда курсор не в поле ввода."_s));
    empty_->setFixedHeight(240);
    addContent(empty_);
    list_ = new HistoryList(*model_, *filter_, false);
    addContent(list_);

    connect(&services_.recorder, &NoteRecorder::phaseChanged, this, &NotesPage::refresh);
    // Either signal can take the list to or from empty. The two share one type, which lets them
    // sit in one initializer list, and `refresh` simply ignores their row arguments.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(filter_, signal, this, &NotesPage::refresh);
    refresh();
}

void NotesPage::refresh() {
    const DictationPhase phase = services_.recorder.phase();
    button_->setText(NoteButton::text(phase));
    button_->setIcon(SymbolIcons::icon(NoteButton::symbol(phase)));
    // Computed after the text and icon are set, because the two labels differ in length and the
    // width must fit the current one. A size hint of 140 gives a minimum of 152.
    button_->setMinimumWidth(button_->sizeHint().width() + 12);
    const bool none = filter_->rowCount() == 0;
    // The placeholder and the list take opposite values, so exactly one of them is shown.
    empty_->setVisible(none);
    list_->setVisible(!none);
}

}  // namespace voxtell::pages
