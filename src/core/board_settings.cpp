/*
 * Converts the board's five motion settings between three forms: the fields of the board's status
 * reply, the words of a board settings file and the commands that set them. A file holds a
 * magic-and-version line, a comment on the columns, one key = value line per setting and an
 * optional sequence line. Reading checks each value through setting_value and requires all five
 * keys. Applying a file sends one command for each setting that differs from the board. The
 * outcome for each setting is judged from how much of that plan was sent and what the board
 * reports afterwards.
 */
#include "core/board_settings.h"

#include "core/ini.h"
#include "core/status_reply.h"
#include "link/commands.h"
#include "link/text_number.h"
#include "link/traffic.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvan {

namespace {

// A text from a file as a message quotes it: a long one cut as the traffic log cuts a
// flood, so that the message stays a few lines.
QString quoted(const QString& text) {
    // Only a text longer than kMaxLoggedBytes is cut; a shorter one is quoted whole.
    return text.size() > kMaxLoggedBytes ? logged_bytes_text(text.toUtf8()) : text;
}

// A number as the board would send it back: "0200" and "200" are the same setting.
QString canonical_number(const QString& digits) {
    bool ok = false;
    // For example, "0200" parses to 200 and comes back as "200". Text that is not a number, such
    // as "2x", is kept as it came.
    const qlonglong n = digits.toLongLong(&ok);
    return ok ? QString::number(n) : digits;
}

struct Range {
    qint64 low, high;
};
Range range_of(Setting s) {
    // Acceleration is bounded by the ramp factor limit, and both rates share the step-rate range.
    return s == Setting::Acceleration ? Range{0, kMaxRampFactor}
                                      : Range{kMinStepRate, kMaxStepRate};
}

const QString kColumnsComment =
    QStringLiteral("# start_rate, final_rate: steps per second; acceleration: the ramp factor;\n"
                   "# step_mode: Full 2-Phase, Full 1-Phase or Half Step; rest_state: on or off");

QString known_keys() {
    QStringList keys;
    for (const SettingInfo& i : kSettings)
        keys << QString::fromLatin1(i.key);
    // The result is each setting's key in kSettings order, then "sequence", joined with a comma
    // and a space, for the unknown-key message.
    keys << QStringLiteral("sequence");
    return keys.join(QStringLiteral(", "));
}

} // namespace

std::optional<SettingValues> settings_of_reply(const QString& rx_data) {
    // A reply that fails the status check gives no values at all, never a partial set.
    if (!checked_status_reply(rx_data))
        return std::nullopt;
    // Takes the text after the last '[', drops its final character and splits it on commas. Field
    // 0 is skipped, fields 1 to 3 fill the first three slots, field 4 is the step mode and field 5
    // the rest state. Indexing up to field 5 relies on checked_status_reply having accepted the
    // reply.
    const QStringList f = rx_data.mid(rx_data.lastIndexOf(u'[') + 1).chopped(1).split(u',');
    SettingValues v;
    for (int i = 0; i < 3; ++i)
        v[std::size_t(i)] = canonical_number(f[i + 1]);
    v[std::size_t(Setting::StepMode)] = f[4];
    v[std::size_t(Setting::RestState)] = f[5];
    return v;
}

QString setting_text(Setting s, const QString& value) {
    switch (s) {
    case Setting::StepMode:
        // A step mode digit becomes the word of the matching kStepModes entry. A digit not listed
        // shows as "unknown (d)", which setting_value later refuses.
        for (const StepMode& m : kStepModes)
            if (value == QLatin1String(m.digit))
                return QString::fromLatin1(m.item);
        return QStringLiteral("unknown (%1)").arg(value);
    case Setting::RestState:
        // Only "1" reads as on; any other value reads as off.
        return value == u"1" ? QStringLiteral("on") : QStringLiteral("off");
    default:
        return value;
    }
}

QString setting_value(Setting s, const QString& text, QString* why) {
    // Each refusal sets *why and returns an empty string, so why must not be null, and an empty
    // result is how callers tell a refusal.
    auto refuse = [&](const QString& reason) {
        *why = reason;
        return QString();
    };
    if (text.isEmpty())
        return refuse(QStringLiteral("no value"));
    // This check comes before any parsing: text that cannot be placed in a command to the board is
    // refused whatever the setting.
    if (const QString fault = field_fault(text); !fault.isEmpty())
        return refuse(QStringLiteral("the value \"%1\" holds %2, which cannot go into a command "
                                     "to the Korvan")
                          .arg(quoted(text), fault));
    switch (s) {
    case Setting::StepMode:
        // The PC Control window's words, or the names Current Status and korvan-cli use.
        for (const StepMode& m : kStepModes)
            if (text.compare(QLatin1String(m.item), Qt::CaseInsensitive) == 0 ||
                text.compare(QLatin1String(m.status_name), Qt::CaseInsensitive) == 0)
                return QString::fromLatin1(m.digit);
        return refuse(QStringLiteral("step mode \"%1\" is none of Full 2-Phase, Full 1-Phase, "
                                     "Half Step (or Full, Wave, Half)")
                          .arg(quoted(text)));
    case Setting::RestState:
        // "on" or "power on" becomes 1 and "off" or "power off" becomes 0, in any case.
        if (text.compare(QStringLiteral("on"), Qt::CaseInsensitive) == 0 ||
            text.compare(QStringLiteral("power on"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("1");
        if (text.compare(QStringLiteral("off"), Qt::CaseInsensitive) == 0 ||
            text.compare(QStringLiteral("power off"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("0");
        return refuse(QStringLiteral("rest state \"%1\" is neither on nor off").arg(quoted(text)));
    default: {
        const Range r = range_of(s);
        // whole_number_text checks the range as well as the form. The value returned is the parsed
        // number rewritten, not the text as typed.
        const auto n = whole_number_text(text.toLatin1(), r.low, r.high);
        if (!n)
            return refuse(QStringLiteral("%1 \"%2\" is not a whole number from %3 to %4")
                              .arg(QString::fromLatin1(setting_info(s).name), quoted(text))
                              .arg(r.low)
                              .arg(r.high));
        return QString::number(*n);
    }
    }
}

QString setting_command(Setting s, const QString& value) {
    switch (s) {
    case Setting::StartRate:
        return cmd::start_rate(value);
    case Setting::FinalRate:
        return cmd::max_rate(value);
    case Setting::Acceleration:
        return cmd::ramp_factor(value);
    case Setting::StepMode:
        return cmd::step_mode(value);
    case Setting::RestState:
        break;
    }
    // RestState reaches this line by breaking out of the switch. It is sent as stop_power: on for
    // "1" and off for anything else.
    return cmd::stop_power(value == u"1");
}

// A board value can be saved only if it survives a round trip: its file text, parsed back, must
// give the same value. For example, an unlisted step mode digit shows as "unknown (d)", which
// setting_value refuses. Only the first setting that fails is reported.
QString unsaveable_settings(const SettingValues& values) {
    for (const SettingInfo& i : kSettings) {
        const QString value = values[std::size_t(i.setting)];
        QString why;
        if (setting_value(i.setting, setting_text(i.setting, value), &why) != value)
            return QStringLiteral("the board reports its %1 as \"%2\", which a board settings "
                                  "file cannot hold (%3)")
                .arg(QString::fromLatin1(i.name), setting_text(i.setting, value), why);
    }
    return {};
}

QByteArray board_settings_bytes(const BoardSettingsFile& file) {
    // The first line is the magic word and version, which read_versioned_lines checks when the
    // file is read.
    QString text = QStringLiteral("%1 %2\n").arg(kBoardSettingsMagic).arg(kBoardSettingsVersion);
    text += kColumnsComment + u'\n';
    // Settings are written in kSettings order, in the words setting_text gives, which
    // parse_board_settings reads back through setting_value.
    for (const SettingInfo& i : kSettings)
        text += QStringLiteral("%1 = %2\n")
                    .arg(QString::fromLatin1(i.key),
                         setting_text(i.setting, file.values[std::size_t(i.setting)]));
    // An empty sequence writes no line, and reading such a file leaves sequence empty.
    if (!file.sequence.isEmpty())
        text += QStringLiteral("sequence = %1\n").arg(file.sequence);
    return text.toUtf8();
}

bool parse_board_settings(const QByteArray& bytes, const QString& source, BoardSettingsFile* file,
                          QString* error) {
    BoardSettingsFile read;
    // Each slot holds the line number where its key was seen, with zero meaning not yet seen.
    // Slots 0 to kSettingCount-1 are the settings, and slot kSettingCount is sequence.
    std::array<qsizetype, kSettingCount + 1> given{}; // the line of each key; sequence last
    const bool whole = read_versioned_lines(
        bytes, source, kBoardSettingsMagic, kBoardSettingsVersion, QStringLiteral("board settings"),
        [&read, &given](qsizetype number, const QString& text) -> std::optional<QString> {
            const QString line = text.trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                return std::nullopt;
            const qsizetype equals = line.indexOf(u'=');
            if (equals < 0)
                return QStringLiteral("\"%1\" is neither a comment (#) nor key = value")
                    .arg(quoted(line));
            const QString key = line.left(equals).trimmed();
            const QString value = line.mid(equals + 1).trimmed();
            // The sequence key takes slot kSettingCount. Any other key starts past the end and
            // takes the index of the setting whose key matches it exactly, case included.
            std::size_t slot = kSettingCount;
            if (key != u"sequence") {
                slot = kSettingCount + 1;
                for (const SettingInfo& i : kSettings)
                    if (key == QLatin1String(i.key))
                        slot = std::size_t(i.setting);
                // If the slot is still past kSettingCount, no setting's key matched.
                if (slot > kSettingCount)
                    return QStringLiteral("unknown key \"%1\" (the keys are %2)")
                        .arg(quoted(key), known_keys());
            }
            // A second line for the same key is refused, and the message names the line of the
            // first.
            if (given[slot])
                return QStringLiteral("%1 is given twice (first on line %2)")
                    .arg(key)
                    .arg(given[slot]);
            given[slot] = number;
            // The sequence is kept as written; only sequence_path_of resolves it against the
            // file's directory.
            if (slot == kSettingCount) {
                if (value.isEmpty())
                    return QStringLiteral("sequence names no file");
                read.sequence = value;
                return std::nullopt;
            }
            if (value.isEmpty())
                return QStringLiteral("%1 has no value").arg(key);
            QString why;
            // An invalid value ends the read with setting_value's reason. For example, "start_rate
            // = fast" fails as not a whole number.
            const QString v = setting_value(Setting(slot), value, &why);
            if (v.isEmpty())
                return why;
            read.values[slot] = v;
            return std::nullopt;
        },
        error);
    // A refused line or a bad header leaves *file untouched.
    if (!whole)
        return false;
    QStringList missing;
    // All five settings are required and sequence is optional. For example, a file without
    // rest_state fails with "no rest_state".
    for (const SettingInfo& i : kSettings)
        if (!given[std::size_t(i.setting)])
            missing << QString::fromLatin1(i.key);
    if (!missing.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1: no %2 (a board settings file gives all five settings)")
                         .arg(source, missing.join(QStringLiteral(", ")));
        return false;
    }
    *file = std::move(read);
    return true;
}

bool read_board_settings_file(const QString& path, BoardSettingsFile* file, QString* error) {
    auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, what);
        return false;
    };
    // Read as the other files are: what is not a regular file is never opened (a serial
    // port given by mistake would raise its control lines), and nothing blocks.
    const FileRead read = read_config_file(path, kMaxBoardSettingsBytes);
    switch (read.status) {
    case FileRead::Read:
        return parse_board_settings(read.bytes, path, file, error);
    case FileRead::Missing:
        // A missing path may be one whose name cannot be handled at all, and that case gets its
        // own message.
        return fail(name_cannot_be_handled(path) ? kNameCannotBeHandled
                                                 : QStringLiteral("the file does not exist"));
    case FileRead::NotRegular:
        return fail(read.reason);
    case FileRead::TooLarge:
        return fail(QStringLiteral("too large to be a board settings file (more than %1 KB)")
                        .arg(kMaxBoardSettingsBytes / 1024));
    case FileRead::Unreadable:
        // Unreadable leaves the switch here, and its reason is lower-cased to fit inside the
        // sentence.
        break;
    }
    return fail(QStringLiteral("the file cannot be read (%1)").arg(read.reason.toLower()));
}

bool write_board_settings_file(const QString& path, const BoardSettingsFile& file, bool replace,
                               QString* error) {
    // Without `replace` the name is taken first, in one step: a file that appears between a
    // look and the write (another save to the same name) is kept, not replaced.
    const QByteArray name = QFile::encodeName(path);
    bool reserved = false;
    if (!replace) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // An empty file is created under the name and closed, and the atomic write below then
        // fills it.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Any other failure to open does not stop the save; the atomic write reports its own
        // error.
        if (fd < 0 && errno == EEXIST) {
            if (error)
                *error = QStringLiteral("%1: the file exists; it is kept (--force replaces it)")
                             .arg(path);
            return false;
        }
        if (fd >= 0) {
            ::close(fd);
            reserved = true;
        }
    }
    QString why;
    if (!write_file_atomically(path, board_settings_bytes(file), &why, kNoReplaceLimit)) {
        // Only the empty file made by this call is removed, so a failed write leaves no empty file
        // behind under the name.
        if (reserved)
            ::unlink(name.constData());
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

bool sequence_to_keep(const QString& path, QString* sequence, QString* error) {
    sequence->clear();
    BoardSettingsFile whole;
    // A file that reads whole gives its sequence directly.
    if (read_board_settings_file(path, &whole, nullptr)) {
        *sequence = whole.sequence;
        return true;
    }
    const FileRead read = read_config_file(path, kMaxBoardSettingsBytes);
    // When there is no file there is nothing to keep, and that is not an error.
    if (read.status == FileRead::Missing)
        return true;
    if (read.status != FileRead::Read) {
        *error = QStringLiteral("%1 cannot be read (%2), so the sequence it may name cannot be "
                                "kept")
                     .arg(path, read.reason.isEmpty() ? QStringLiteral("too large")
                                                      : read.reason.toLower());
        return false;
    }
    // A file that fails to parse may still name a sequence, so its lines are scanned for a
    // sequence key without checking anything else. For example, a file with a bad start_rate and
    // "sequence = run.txt" keeps run.txt.
    QStringList found;
    for (const QByteArray& line : read.bytes.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        const qsizetype equals = text.indexOf(u'=');
        // Requiring equals > 0 means the line must have a key before its '='.
        if (equals > 0 && text.left(equals).trimmed() == u"sequence")
            found << text.mid(equals + 1).trimmed();
    }
    // Two or more sequence lines are refused rather than guessed between.
    if (found.size() > 1) {
        *error = QStringLiteral("%1 names a sequence %2 times, so which one to keep cannot be told")
                     .arg(path)
                     .arg(found.size());
        return false;
    }
    if (!found.isEmpty())
        *sequence = found.first();
    return true;
}

QString sequence_path_of(const QString& settings_path, const BoardSettingsFile& file) {
    if (file.sequence.isEmpty())
        return {};
    // A relative sequence is taken from the settings file's directory. For example, settings at
    // /a/b/file naming ../s/run.txt give /a/s/run.txt.
    if (QFileInfo(file.sequence).isAbsolute())
        return file.sequence;
    return QDir::cleanPath(QFileInfo(settings_path).absoluteDir().filePath(file.sequence));
}

QString with_board_settings_suffix(const QString& path) {
    // An empty path, or one that already has a suffix, is returned as it is. For example, "mine"
    // gets the board settings suffix, while "mine.txt" stays as it is.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + u'.' + kBoardSettingsSuffix;
}

std::vector<SettingCompared> compare_settings(const SettingValues& file,
                                              const SettingValues& board) {
    std::vector<SettingCompared> out;
    for (const SettingInfo& i : kSettings)
        out.push_back({i.setting, file[std::size_t(i.setting)], board[std::size_t(i.setting)]});
    return out;
}

std::vector<PlannedCommand> apply_plan(const SettingValues& file, const SettingValues& board) {
    std::vector<PlannedCommand> plan;
    for (const SettingCompared& c : compare_settings(file, board))
        if (c.differs())
            plan.push_back({c.setting, setting_command(c.setting, c.file)});
    return plan;
}

std::vector<SettingOutcome> apply_outcomes(const SettingValues& file, const SettingValues& before,
                                           const std::vector<PlannedCommand>& plan,
                                           std::size_t sent,
                                           const std::optional<SettingValues>& after) {
    std::vector<SettingOutcome> out;
    for (const SettingInfo& i : kSettings) {
        const std::size_t k = std::size_t(i.setting);
        SettingOutcome o{i.setting, Outcome::AlreadyEqual, file[k], before[k], std::nullopt};
        if (after)
            o.after = (*after)[k];
        std::optional<std::size_t> at;
        // If this setting appears in the plan, at holds the index of its last entry.
        for (std::size_t p = 0; p < plan.size(); ++p)
            if (plan[p].setting == i.setting)
                at = p;
        // A planned command at or past `sent` never went out. For example, with three planned
        // commands and sent = 2, the third command's setting is NotSent even if the board now
        // reports it equal.
        if (at && *at >= sent)
            o.outcome = Outcome::NotSent;
        else if (!after)
            o.outcome = at ? Outcome::NotReadBack : Outcome::AlreadyEqual;
        else if (o.after != file[k])
            o.outcome = Outcome::NotTaken; // also one that another hand changed meanwhile
        else
            o.outcome = at ? Outcome::Applied : Outcome::AlreadyEqual;
        out.push_back(o);
    }
    return out;
}

QString outcome_text(Outcome o) {
    switch (o) {
    case Outcome::Applied:
        return QStringLiteral("applied");
    case Outcome::AlreadyEqual:
        return QStringLiteral("already equal");
    case Outcome::NotTaken:
        return QStringLiteral("not taken");
    case Outcome::NotSent:
        return QStringLiteral("not sent");
    case Outcome::NotReadBack:
        break;
    }
    // NotReadBack reaches this line by breaking out of the switch, and so does any value outside
    // the enum.
    return QStringLiteral("not read back");
}

QString outcome_word(Outcome o) {
    // AlreadyEqual becomes "equal". Every other outcome becomes its text with spaces changed to
    // underscores, for example "not_sent".
    return o == Outcome::AlreadyEqual ? QStringLiteral("equal")
                                      : outcome_text(o).replace(u' ', u'_');
}

} // namespace korvan
