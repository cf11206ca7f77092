/*
 * Runs the picture modes: reads their flags, renders the application's windows without putting
 * them on screen, and saves each picture as a PNG file. `runIfRequested` hands promotional images
 * to `PromoAssets` or starts a `SnapshotWalk`, which switches the router to a section, waits on a
 * timer, takes the picture and moves on. The pictures pass through `PictureFolder`, which
 * remembers a failure until the walk ends the process with a status. The timers need a running
 * event loop and a living walk, so the caller has to keep the returned object.
 */
#include "Snapshots.h"

#include "PromoAssets.h"
#include "core/Preferences.h"
#include "core/SidebarSection.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"
#include "ui/WindowRouter.h"

#include <QDir>
#include <QLayout>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <system_error>

#include <zlib.h>

namespace voxtell::selftest {
namespace {

// The argument after the first occurrence of `flag`; none when nothing (or nothing but an
// empty argument) follows it.
std::optional<QString> valueAfter(const QStringList& arguments, QLatin1StringView flag) {
    // The search starts at 1 so that the program path is never taken for a flag. Only the first
    // occurrence counts: if an empty argument follows it, a later repeat is not looked at.
    const qsizetype at = arguments.indexOf(flag, 1);
    if (at < 0 || at + 1 >= arguments.size() || arguments[at + 1].isEmpty()) return std::nullopt;
    return arguments[at + 1];
}

// An absolute folder ignores `currentFolder`. From /work/app, "../shots" becomes /work/shots.
QString absoluteFolder(const QString& folder, const QString& currentFolder) {
    return QDir::cleanPath(QDir(currentFolder).absoluteFilePath(folder));
}

constexpr QSize kMainWindow{1000, 680};
// The first-run window's page is a fixed 680 × 760; a smaller window would cut it off.
constexpr QSize kOnboardingWindow{680, 760};

// Every page of the main window, one after another through the router, then the first-run
// window; each picture is taken a while after its switch, on a timer.
class SnapshotWalk final : public QObject {
public:
    // `folder_` takes the stream from `services_`, since the parameter has been moved from by
    // then. Members are initialised in the order of their declaration, so `services_` must stay
    // declared before `folder_`.
    SnapshotWalk(const SnapshotFlags& flags, SnapshotServices services)
        : flags_(flags), services_(std::move(services)), folder_(flags.folder, services_.err) {}

    // Both windows are made without a parent, so the walk owns them. Either may still be null if
    // the walk goes before reaching it, which `delete` accepts.
    ~SnapshotWalk() override {
        delete onboarding_;
        delete window_;
    }

    void start() {
        if (flags_.theme) services_.prefs.set(QStringLiteral("theme"), *flags_.theme);
        // This process's scheme only: the preference `appearance` is left as it is.
        ui::applyAppearance(flags_.light ? AppearanceMode::light : AppearanceMode::dark);
        // Read after the flag has been stored, so that `--theme` takes effect here. The value is
        // kept because the first-run window is made only at the end of the walk.
        theme_ = services_.prefs.stringValue(QStringLiteral("theme"), QStringLiteral("graphite"));
        window_ = unmappedWindow(services_.mainContent(), kMainWindow, theme_);
        const auto all = SidebarSections::all();
        remaining_ = QList<SidebarSection>(all.begin(), all.end());
        next();
    }

private:
    // Handles one section per call and is called again from its own timer, so a page is pictured
    // before the router moves on. With three sections and a settle time of 600 ms, the pages come
    // at about 600, 1200 and 1800 ms and the first-run window at about 2400 ms.
    void next() {
        if (remaining_.isEmpty()) return snapOnboarding();
        const SidebarSection section = remaining_.takeFirst();
        services_.router.setSection(section);
        // With `this` as context the timer is dropped when the walk is destroyed, so the lambda
        // cannot run on a dead object.
        QTimer::singleShot(services_.pageSettle, this, [this, section] {
            folder_.write(SidebarSections::raw(section), picture(window_));
            next();
        });
    }

    void snapOnboarding() {
        onboarding_ = unmappedWindow(services_.onboardingContent(), kOnboardingWindow, theme_);
        QTimer::singleShot(services_.pageSettle, this, [this] {
            folder_.write(QStringLiteral("onboarding"), picture(onboarding_));
            // A picture that fails does not stop the walk; it only turns the final status into 1.
            services_.finish(folder_.failed() ? 1 : 0);
        });
    }

    const SnapshotFlags flags_;
    SnapshotServices services_;
    PictureFolder folder_;
    QString theme_;
    QWidget* window_ = nullptr;
    QWidget* onboarding_ = nullptr;
    QList<SidebarSection> remaining_;
};

}  // namespace

SnapshotFlags parseSnapshotFlags(const QStringList& arguments, const QString& currentFolder) {
    SnapshotFlags flags;
    // Promotional images win when both modes are asked for, and `theme` and `light` then keep
    // their defaults.
    if (const std::optional<QString> promo = valueAfter(arguments, QLatin1StringView("--promo-assets"))) {
        flags.mode = SnapshotFlags::Mode::promo;
        flags.folder = absoluteFolder(*promo, currentFolder);
        return flags;
    }
    const std::optional<QString> snapshots = valueAfter(arguments, QLatin1StringView("--snapshots"));
    // Without a folder the mode stays `none`, so `--theme` or `--light` alone starts nothing.
    if (!snapshots) return flags;
    flags.mode = SnapshotFlags::Mode::snapshots;
    flags.folder = absoluteFolder(*snapshots, currentFolder);
    flags.theme = valueAfter(arguments, QLatin1StringView("--theme"));
    flags.light = arguments.indexOf(QLatin1StringView("--light"), 1) >= 0;
    return flags;
}

PictureFolder::PictureFolder(QString folder, std::FILE* err) : folder_(std::move(folder)), err_(err) {
    // The error code overload reports instead of throwing, and a folder that already exists is no
    // error. After a failure the object stays usable, with `failed()` already true.
    std::error_code error;
    std::filesystem::create_directories(folder_.toStdString(), error);
    if (error)
        complain(QStringLiteral("cannot make the folder %1: %2").arg(folder_, QString::fromStdString(error.message())));
}

bool PictureFolder::write(const QString& name, const QImage& image) {
    const QString path = folder_ + QLatin1Char('/') + name + QStringLiteral(".png");
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        complain(QStringLiteral("%1 gave no image").arg(name));
        return false;
    }
    const QByteArray png = encodePng(image);
    if (png.isEmpty()) {
        complain(QStringLiteral("%1 could not be encoded as PNG").arg(name));
        return false;
    }
    // Until `commit` renames the temporary file, an earlier picture of that name stays untouched;
    // after a failure the temporary is discarded.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        complain(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

void PictureFolder::complain(const QString& text) {
    failed_ = true;
    std::fprintf(err_, "voxtell: %s\n", text.toLocal8Bit().constData());
    std::fflush(err_);
}

namespace {

// Shifting makes the bytes independent of the machine's own order: a width of 1000 (0x3E8) becomes
// 00 00 03 E8.
void appendBigEndian(QByteArray& out, quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// A PNG chunk: length, type, data, and the CRC of type and data.
void appendChunk(QByteArray& out, const char (&type)[5], QByteArrayView data) {
    appendBigEndian(out, quint32(data.size()));
    // Taken after the length is appended, which keeps the length out of the CRC. It is an offset
    // and not a pointer because the appends below may move the buffer.
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    appendBigEndian(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start),
                                       uInt(out.size() - start))));
}

}  // namespace

QByteArray encodePng(const QImage& image) {
    if (image.isNull()) return {};
    // 8 bits a channel, RGB, or RGBA (not premultiplied) when the picture has an alpha channel.
    const bool alpha = image.hasAlphaChannel();
    // Both formats fix the order of the bytes in memory, so rows can be copied as they are on any
    // machine.
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // An opaque 1000 × 680 picture has rows of 3000 bytes, so `raw` takes 680 × 3001 = 2,040,680
    // bytes.
    const qsizetype rowBytes = qsizetype(pixels.width()) * (alpha ? 4 : 3);
    // Every row with filter type 0 (none) before it.
    QByteArray raw(pixels.height() * (rowBytes + 1), Qt::Uninitialized);
    char* at = raw.data();
    for (int y = 0; y < pixels.height(); ++y) {
        *at++ = 0;
        // Rows are copied one by one because `QImage` pads scan lines to four bytes: 1001 RGB
        // pixels use 3003 bytes of a 3004-byte line.
        std::memcpy(at, pixels.constScanLine(y), size_t(rowBytes));
        at += rowBytes;
    }
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) return {};
    // `deflateBound` gives the largest possible result, so a single `deflate` call with `Z_FINISH`
    // has room to complete. A status other than `Z_STREAM_END` therefore counts as failure.
    QByteArray packed(qsizetype(deflateBound(&z, uLong(raw.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = uInt(packed.size());
    const int status = deflate(&z, Z_FINISH);
    packed.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    if (status != Z_STREAM_END) return {};

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, quint32(pixels.width()));
    appendBigEndian(header, quint32(pixels.height()));
    header.append(char(8));               // bits per channel
    header.append(char(alpha ? 6 : 2));   // colour type: RGBA or RGB
    header.append(QByteArray(3, '\0'));   // deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

QWidget* unmappedWindow(QWidget* content, QSize size, const QString& themeId) {
    auto* window = new QWidget;
    // With this attribute `show` polishes and lays out the widgets as usual but puts no window on
    // screen.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->setWindowTitle(QStringLiteral("Voxtell"));
    ui::setTheme(window, themeId);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the content to the layout makes the window its parent, so deleting the window deletes
    // it too. Null content leaves the window blank.
    if (content) layout->addWidget(content);
    window->resize(size);
    window->show();
    return window;
}

QImage picture(QWidget* window) {
    if (!window) return {};
    // Layout changes normally wait for the event loop; activating applies pending ones now, so the
    // picture does not show old geometry.
    if (QLayout* layout = window->layout()) layout->activate();
    return window->grab().toImage();
}

namespace Snapshots {

std::unique_ptr<QObject> runIfRequested(const QStringList& arguments, SnapshotServices services) {
    const SnapshotFlags flags = parseSnapshotFlags(arguments, QDir::currentPath());
    switch (flags.mode) {
    case SnapshotFlags::Mode::none: return nullptr;
    case SnapshotFlags::Mode::promo: return PromoAssets::run(flags.folder, std::move(services));
    case SnapshotFlags::Mode::snapshots: break;
    }
    auto walk = std::make_unique<SnapshotWalk>(flags, std::move(services));
    // `start` only makes the first window and sets the first timer; no picture is taken before
    // this function returns.
    walk->start();
    return walk;
}

}  // namespace Snapshots
}  // namespace voxtell::selftest
