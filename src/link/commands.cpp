/*
 * Builds the brace-framed command texts sent to the board and answers questions about them from
 * the header's constant tables: which commands get a reply, whether raw text starts a jog, and
 * what the step-mode and instruction lists mean. field_fault and refused_field check typed fields
 * before a command is built. The builders insert text unchanged, except that single_instruction
 * trims spaces from the step count. Lookups scan kAnswered, kStepModes and kInstructions in order,
 * so a new table entry is picked up with no other change.
 */
#include "link/commands.h"

namespace korvan {

namespace {
QString braced(const QString& body) {
    return u'{' + body + u'}';
}

// Without leading and trailing blanks: spaces only; a tab or a line end stays.
QString without_blanks(const QString& text) {
    qsizetype first = 0, end = text.size();
    // Trims spaces only, so "  12\t " becomes "12\t": the trailing space goes and the tab then
    // stops the scan.
    while (first < end && text[first] == u' ')
        ++first;
    while (end > first && text[end - 1] == u' ')
        --end;
    return text.mid(first, end - first);
}
} // namespace

namespace cmd {
QString state(const QString& state) {
    return braced(QStringLiteral("CS") + state);
}
bool answers(const QString& text) {
    // Matching is case-sensitive. A prefix entry matches longer texts too: "{CS310}" is awaited
    // through "{CS31", while "{cu}" is not awaited.
    for (const Answered& a : kAnswered)
        if (a.prefix ? text.startsWith(QLatin1String(a.text)) : text == QLatin1String(a.text))
            return true;
    return false;
}

// Traced: "x{CS 3 2}" ignores the x, skips the spaces, and compares "{CS32}" case-insensitively,
// so it returns true. In "{CS{cs33}" the second "{" restarts the frame, which becomes "{cs33}".
bool starts_jog(const QString& text) {
    const QString starts[] = {state(QString::fromLatin1(kJogCw)),
                              state(QString::fromLatin1(kJogCcw))};
    QString frame;
    bool in_frame = false;
    for (const QChar c : text) {
        if (c == u'{') {
            frame = c;
            in_frame = true;
        } else if (in_frame && !c.isSpace()) {
            frame += c;
            if (c == u'}') {
                in_frame = false;
                for (const QString& start : starts)
                    if (frame.compare(start, Qt::CaseInsensitive) == 0)
                        return true;
            }
        }
    }
    return false;
}

QString demo(bool on) {
    return on ? QStringLiteral("{CD1}") : QStringLiteral("{CD0}");
}
QString stop_power(bool on) {
    return on ? QStringLiteral("{CP1}") : QStringLiteral("{CP0}");
}
QString start_rate(const QString& rate) {
    return braced(QStringLiteral("CI") + rate);
}
QString max_rate(const QString& rate) {
    return braced(QStringLiteral("CA") + rate);
}
QString ramp_factor(const QString& factor) {
    return braced(QStringLiteral("CB") + factor);
}
QString step_mode(const QString& digit) {
    return braced(QStringLiteral("CC") + digit);
}
} // namespace cmd

QStringList step_mode_items() {
    QStringList items;
    for (const auto& m : kStepModes)
        items << QString::fromLatin1(m.item);
    return items;
}

// An empty result leaves the last field of all_settings_instruction empty, after its comma.
QString step_mode_digit(const QString& list_text) {
    for (const auto& m : kStepModes)
        if (list_text == QLatin1String(m.item))
            return QString::fromLatin1(m.digit);
    return {};
}

QString instruction_codes_text() {
    QStringList codes;
    for (const Instruction& i : kInstructions)
        codes << QString::fromLatin1(i.code);
    return codes.join(u' ');
}

QStringList instruction_items() {
    QStringList items;
    for (const auto& i : kInstructions)
        items << QString::fromLatin1(i.item);
    return items;
}

QString instruction_code(const QString& list_text) {
    // A hand-typed "ie..." gives "ie", which no code in the table matches.
    return list_text.left(2);
}

bool instruction_shows_steps(const QString& list_text) {
    const QString code = instruction_code(list_text);
    for (const auto& i : kInstructions)
        if (code == QLatin1String(i.code))
            return i.shows_steps;
    // Unknown codes show the step count but do not send it (below).
    return true;
}

bool instruction_sends_steps(const QString& list_text) {
    const QString code = instruction_code(list_text);
    for (const auto& i : kInstructions)
        if (code == QLatin1String(i.code))
            return i.sends_steps;
    return false;
}

QString instruction_number(const QString& code) {
    for (const auto& i : kInstructions)
        if (code == QLatin1String(i.code))
            return QString::fromLatin1(i.number);
    return {};
}

// Reports the first offending character in text order. Line ends are tested before the general
// control range, so they are named as such; 0x7f counts as a control character.
QString field_fault(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'{' || u == u'}')
            return QStringLiteral("a brace");
        if (u == u',')
            return QStringLiteral("a comma");
        if (u == u'\n' || u == u'\r')
            return QStringLiteral("a line break");
        if (u < 0x20 || u == 0x7f)
            return QStringLiteral("a control character");
        if (u > 0x7f)
            return QStringLiteral("a character beyond ASCII");
    }
    return {};
}

QString refused_field(const QString& where, const std::vector<CommandField>& fields) {
    // Only the first faulty field, in vector order, is named.
    for (const CommandField& f : fields)
        if (const QString fault = field_fault(f.text); !fault.isEmpty())
            return QStringLiteral("%1, %2: the field holds %3, which cannot go into a command "
                                  "to the Korvan. Nothing was sent.")
                .arg(where, f.name, fault);
    return {};
}

QString single_instruction(const QString& list_text, const QString& steps) {
    const QString code = instruction_code(list_text);
    if (instruction_sends_steps(list_text))
        return braced(code + without_blanks(steps));
    return braced(code);
}

QString all_settings_instruction(const QString& list_text, const QString& steps,
                                 const QString& start_rate, const QString& max_rate,
                                 const QString& ramp, const QString& step_mode_text) {
    // Fields are not trimmed here. IE with 100, 200, 600, 5 and "Half Step" gives
    // "{IE100,200,600,5,2}".
    return braced(
        instruction_code(list_text) +
        QStringList{steps, start_rate, max_rate, ramp, step_mode_digit(step_mode_text)}.join(u','));
}

} // namespace korvan
