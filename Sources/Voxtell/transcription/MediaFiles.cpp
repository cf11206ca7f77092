/*
 * Finds media files among given paths and folders, and lays out timed transcript segments as
 * paragraphs. `collect` judges each path in turn and hands folders to `walk`, which sorts what it
 * found before adding it to the common list. One rule for where an extension begins serves both
 * the media test and the shortened name. Nothing is kept between calls except the fixed extension
 * list.
 */
#include "MediaFiles.h"

#include "core/Text.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace voxtell::MediaFiles {

const QStringList& extensions() {
    static const QStringList list{
        // video
        QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"), QStringLiteral("mkv"),
        QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("mts"), QStringLiteral("m2ts"),
        QStringLiteral("mxf"), QStringLiteral("3gp"),
        // audio
        QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
        QStringLiteral("flac"), QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("caf"),
        QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("wma")};
    return list;
}

namespace {

// A dot at position 0 does not count, so ".wav" gives -1, while "a.wav" gives 1.
qsizetype extensionDot(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : -1;
}

// stat(2) of what the path leads to: a link counts as its target.
bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// ASCII digits only, because `naturalCompare` takes their value from length and character order,
// which would not hold across digits of different scripts.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// As a file manager orders names: runs of digits by their value, the text between them by the
// collator (the user's language, case-insensitive). The collator alone does not do the digits
// in every locale (in "C" it compares code points).
int naturalCompare(QStringView a, QStringView b, const QCollator& collator) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digits = isAsciiDigit(a[i]);
        // A digit run against text has no value to compare, so the collator decides on the rest of
        // both names.
        if (digits != isAsciiDigit(b[j])) break;
        const qsizetype si = i, sj = j;
        while (i < a.size() && isAsciiDigit(a[i]) == digits) ++i;
        while (j < b.size() && isAsciiDigit(b[j]) == digits) ++j;
        QStringView x = a.sliced(si, i - si), y = b.sliced(sj, j - sj);
        // Values are compared without conversion, so a run of any length cannot overflow. Past the
        // leading zeros the longer run is the larger: "clip 10" comes after "clip 9" since two
        // digits beat one, and "007" equals "7".
        if (digits) {
            while (x.size() > 1 && x.front() == QLatin1Char('0')) x = x.sliced(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0')) y = y.sliced(1);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int r = x.compare(y)) return r;
        } else if (const int r = collator.compare(x, y)) {
            return r;
        }
    }
    // One name has ended or the kinds differ. Names such as "a1" and "a01" give 0 here, and the
    // stable sort leaves them in the order found.
    return collator.compare(a.sliced(i), b.sliced(j));
}

void walk(const QString& folder, std::vector<Found>& out, const std::atomic<bool>* stop) {
    // Collected apart from `out`, so that the sort covers this folder alone and the order of the
    // given paths is kept.
    std::vector<Found> found;
    // Without QDir::Hidden hidden entries are skipped, and without FollowSymlinks a linked
    // folder is listed but not entered, so a link loop ends the walk.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Returns before anything is added, so a stopped folder contributes none of its files;
        // results of earlier paths stay.
        if (stop && stop->load(std::memory_order_relaxed)) return;
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Folders are listed only so that the walk can enter them. Unlike in `collect`, files that
        // do not qualify are dropped without a refusal.
        if (info.isDir() || !isMediaName(info.fileName()) || !isRegularFile(path)) continue;
        found.push_back({path, info.canonicalFilePath()});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(found.begin(), found.end(),
                     [&](const Found& a, const Found& b) { return naturalCompare(a.path, b.path, collator) < 0; });
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

// Looks at the very last character, so a sentence closed by a quotation mark after its full stop
// does not count as ended.
bool endsSentence(const QString& text) {
    if (text.isEmpty()) return false;
    const QChar last = text.back();
    return last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?') || last == QChar(0x2026);
}

}  // namespace

bool isMediaName(QStringView fileName) {
    const qsizetype dot = extensionDot(fileName);
    if (dot < 0) return false;
    // A name ending in a dot, such as "talk.", gives an empty extension, which is not in the list.
    const QString ext = fileName.mid(dot + 1).toString().toLower();
    return extensions().contains(ext);
}

QString withoutExtension(QStringView fileName) {
    const qsizetype dot = extensionDot(fileName);
    return (dot < 0 ? fileName : fileName.left(dot)).toString();
}

std::vector<Found> collect(const QStringList& paths, const std::atomic<bool>* stop) {
    std::vector<Found> out;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // The order of the checks picks the reason: a pipe named "a.mp4" is refused as not
        // regular, one named "a" as not media. A link whose target is gone counts as missing.
        if (!info.exists()) {
            out.push_back({path, {}, Found::Refusal::missing});
        } else if (info.isDir()) {
            walk(info.absoluteFilePath(), out, stop);
        } else if (!isMediaName(info.fileName())) {
            out.push_back({info.absoluteFilePath(), {}, Found::Refusal::notMedia});
        } else if (!isRegularFile(path)) {
            out.push_back({info.absoluteFilePath(), {}, Found::Refusal::notRegular});
        } else {
            out.push_back({info.absoluteFilePath(), info.canonicalFilePath()});
        }
    }
    return out;
}

QString paragraphs(std::span<const TimedSegment> segments) {
    QStringList done;
    QString current;
    qsizetype currentLength = 0;  // in user-perceived characters
    double previousEnd = 0;
    for (const TimedSegment& segment : segments) {
        const QString text = segment.text.trimmed();
        if (text.isEmpty()) continue;
        // Both limits wait for a sentence end. After "Done." ending at 10.0 s, a segment starting
        // at 11.5 s opens a new paragraph, but one at 11.0 s joins the old unless that already
        // holds more than 700 characters. Without a sentence end a paragraph grows past 700.
        if (!current.isEmpty() && endsSentence(current) &&
            (segment.start - previousEnd >= 1.5 || currentLength > 700)) {
            done << current;
            current.clear();
            currentLength = 0;
        }
        if (!current.isEmpty()) {
            current += QLatin1Char(' ');
            // The joining space counts towards the length as well.
            ++currentLength;
        }
        current += text;
        currentLength += Text::graphemeCount(text);
        // Blank segments are skipped before this line, so the time they cover counts as part of
        // the pause.
        previousEnd = segment.end;
    }
    if (!current.isEmpty()) done << current;
    // With no text at all the result is a single line break.
    return done.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

}  // namespace voxtell::MediaFiles
