/*
 * Rewrites one Access-dialect statement by splitting it into tokens whose texts join back into the
 * statement, then copying each token out unless a rule applies. Bracketed names and a bare Group
 * are requoted. Text column types in CREATE or ALTER are replaced together with their length. A
 * statement that is only a table name becomes a SELECT of that table. ToSqlite and ToOdbc share
 * Rewrite and differ only in the column type written and the quote character.
 */
#include "platform/AccessSql.h"

#include <vector>

namespace {

enum class Kind { Space, Word, Number, String, Name, Bracket, Punct, Comment };

struct Token {
    Kind kind;
    QString text;
};

// Characters at or above U+0080 start a word, so an accented name stays in one Word token.
bool isWordStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_') || c.unicode() >= 0x80;
}

bool isWordChar(QChar c) {
    return isWordStart(c) || c.isDigit() || c == QLatin1Char('$');
}

// A quoted name, the quote character doubled inside.
QString quotedName(const QString& name, QChar quote = QLatin1Char('"')) {
    QString inner = name;
    inner.replace(quote, QString(2, quote));
    return quote + inner + quote;
}

// Splits a statement into tokens; the tokens joined give the statement back.
std::vector<Token> tokenize(const QString& sql) {
    std::vector<Token> tokens;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        const qsizetype start = i;
        if (c.isSpace()) {
            while (i < n && sql.at(i).isSpace())
                ++i;
            tokens.push_back({Kind::Space, sql.mid(start, i - start)});
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // Quoted text; the quote character doubled stands for itself.
            ++i;
            while (i < n) {
                if (sql.at(i) == c) {
                    // A doubled quote inside ('it''s') stays in the token. A quote that is never
                    // closed takes the rest of the statement.
                    if (i + 1 < n && sql.at(i + 1) == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            // Only '...' is a string literal; "..." and `...` are quoted names.
            tokens.push_back(
                {c == QLatin1Char('\'') ? Kind::String : Kind::Name, sql.mid(start, i - start)});
        } else if (c == QLatin1Char('[')) {
            // Brackets have no escape: the first "]" closes the name, so "[a]b]" gives the name
            // "a" followed by the word "b".
            const qsizetype close = sql.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                // Left as it is: SQLite rejects it as a syntax error.
                tokens.push_back({Kind::Punct, sql.mid(i)});
                i = n;
            } else {
                tokens.push_back({Kind::Bracket, sql.mid(i, close - i + 1)});
                i = close + 1;
            }
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
            tokens.push_back({Kind::Comment, sql.mid(start, i - start)});
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype close = sql.indexOf(QLatin1String("*/"), i + 2);
            // A block comment that is never closed takes the rest of the statement.
            i = close < 0 ? n : close + 2;
            tokens.push_back({Kind::Comment, sql.mid(start, i - start)});
        } else if (c.isDigit()) {
            // A number runs over letters and dots too, so "1.5e3" and "12abc" are each one Number
            // token.
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == QLatin1Char('.')))
                ++i;
            tokens.push_back({Kind::Number, sql.mid(start, i - start)});
        } else if (isWordStart(c)) {
            while (i < n && isWordChar(sql.at(i)))
                ++i;
            tokens.push_back({Kind::Word, sql.mid(start, i - start)});
        } else {
            // Every other character, "(" and ";" included, is a Punct token of its own, which
            // isPunct relies on.
            ++i;
            tokens.push_back({Kind::Punct, QString(c)});
        }
    }
    return tokens;
}

bool isWord(const Token& t, const char* word) {
    return t.kind == Kind::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isPunct(const Token& t, char c) {
    return t.kind == Kind::Punct && t.text == QLatin1Char(c);
}

// Index of the next token after `i` that is neither space nor comment, or tokens.size().
size_t nextSignificant(const std::vector<Token>& tokens, size_t i) {
    for (size_t j = i + 1; j < tokens.size(); ++j) {
        if (tokens[j].kind != Kind::Space && tokens[j].kind != Kind::Comment)
            return j;
    }
    return tokens.size();
}

// The plain name of a name token: without quotes or brackets, doubled quotes undone.
QString plainName(const Token& t) {
    if (t.kind == Kind::Bracket)
        return t.text.mid(1, t.text.size() - 2);
    if (t.kind != Kind::Name)
        return t.text;
    // Strips the outer quotes and undoes the doubling of that quote character, so the token "x""y"
    // gives x"y.
    QString inner = t.text.mid(1, t.text.size() - 2);
    inner.replace(QString(2, t.text.at(0)), QString(t.text.at(0)));
    return inner;
}

// A text column: letter case ignored in comparisons, at most `length` characters.
QString textColumn(const QString& column, const QString& length) {
    // For the column "Program name" with length 50 this gives: TEXT COLLATE NOCASE CONSTRAINT
    // "too_long_Program_name" CHECK (length("Program name") <= 50).
    return QStringLiteral("TEXT COLLATE NOCASE CONSTRAINT %1 CHECK (length(%2) <= %3)")
        .arg(quotedName(AccessSql::TooLongConstraintName(column)), quotedName(column), length);
}

} // namespace

namespace AccessSql {

QString TooLongConstraintName(const QString& column) {
    QString name = column;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QStringLiteral("too_long_") + name;
}

static QString Rewrite(const QString& sql, bool forSqlite, QChar quote) {
    std::vector<Token> tokens = tokenize(sql);

    // Positions of the tokens that are neither space nor comment; they are used only to spot a
    // lone table name.
    std::vector<size_t> significant;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Kind::Space && tokens[i].kind != Kind::Comment)
            significant.push_back(i);
    }
    if (significant.empty())
        return sql;

    // A table name alone (optionally followed by ";") opens the whole table.
    {
        const Token& first = tokens[significant.front()];
        // "Alone" means one significant token, or one followed by ";". The spaces, comments and
        // the ";" are dropped from the result.
        const bool alone = significant.size() == 1 ||
                           (significant.size() == 2 && isPunct(tokens[significant[1]], ';'));
        if (alone &&
            (first.kind == Kind::Name || first.kind == Kind::Bracket || first.kind == Kind::Word) &&
            !isWord(first, "select") && !isWord(first, "commit") && !isWord(first, "begin") &&
            !isWord(first, "end") && !isWord(first, "rollback") && !isWord(first, "vacuum") &&
            !isWord(first, "analyze") && !isWord(first, "reindex")) {
            // A quoted name keeps its own quotes, while a bracketed or bare name is requoted with
            // `quote`. For example, "[Users];" gives SELECT * FROM "Users".
            const QString name =
                first.kind == Kind::Name ? first.text : quotedName(plainName(first), quote);
            return QStringLiteral("SELECT * FROM ") + name;
        }
    }

    const Token& head = tokens[significant.front()];
    // Only a statement beginning with CREATE or ALTER has its text types rewritten, so a TEXT
    // inside a SELECT, as in a CAST, passes through.
    const bool ddl = isWord(head, "create") || isWord(head, "alter");

    QString out;
    out.reserve(sql.size() + 16);
    size_t skipUntil = 0; // tokens before this index were consumed by a rewrite
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i < skipUntil)
            continue;
        const Token& t = tokens[i];
        if (t.kind == Kind::Bracket) {
            out += quotedName(plainName(t), quote);
            continue;
        }
        // GROUP followed by BY is the clause and passes through. Anywhere else it is a name and is
        // quoted with its letters as written.
        if (t.kind == Kind::Word && isWord(t, "group")) {
            const size_t next = nextSignificant(tokens, i);
            if (next >= tokens.size() || !isWord(tokens[next], "by")) {
                out += quotedName(t.text, quote);
                continue;
            }
        }
        if (ddl && t.kind == Kind::Word &&
            (isWord(t, "text") || isWord(t, "varchar") || isWord(t, "char"))) {
            // The column name is the significant token before the type.
            size_t prev = i;
            // Walks back over spaces and comments. When only those precede the type, prev ends on
            // a token that is not a name, and nothing is rewritten.
            while (prev > 0) {
                --prev;
                if (tokens[prev].kind != Kind::Space && tokens[prev].kind != Kind::Comment)
                    break;
            }
            const Token& col = tokens[prev];
            // A column may itself be named like a type. In "ALTER TABLE t ADD text TEXT(10)", the
            // first "text" follows ADD and is kept. The second follows the column "text" and is
            // rewritten.
            const bool keyword = isWord(col, "table") || isWord(col, "column") ||
                                 isWord(col, "add") || isWord(col, "exists");
            const bool named =
                col.kind == Kind::Word || col.kind == Kind::Name || col.kind == Kind::Bracket;
            if (prev < i && !keyword && named) {
                QString length = QStringLiteral("255");
                size_t end = i + 1;
                const size_t open = nextSignificant(tokens, i);
                if (open < tokens.size() && isPunct(tokens[open], '(')) {
                    const size_t num = nextSignificant(tokens, open);
                    const size_t close =
                        num < tokens.size() ? nextSignificant(tokens, num) : tokens.size();
                    // Only "(number)" is taken as the length. With anything else, the "(" and what
                    // follows are copied as they are and the length stays 255.
                    if (close < tokens.size() && tokens[num].kind == Kind::Number &&
                        isPunct(tokens[close], ')')) {
                        length = tokens[num].text;
                        end = close + 1;
                    }
                }
                // The column name has already been written, so only the type and its length are
                // replaced. For ODBC, "TEXT(50)" becomes "VARCHAR(50)"; for SQLite, textColumn's
                // text is used.
                out += forSqlite ? textColumn(plainName(col), length)
                                 : QStringLiteral("VARCHAR(") + length + QLatin1Char(')');
                skipUntil = end;
                continue;
            }
        }
        out += t.text;
    }
    return out;
}

QString ToSqlite(const QString& sql) {
    return Rewrite(sql, true, QLatin1Char('"'));
}

QString ToOdbc(const QString& sql, QChar quote) {
    // A space or null quote character, which an ODBC source reports when it has no identifier
    // quote, falls back to '"'.
    return Rewrite(sql, false, quote.isSpace() || quote.isNull() ? QLatin1Char('"') : quote);
}

} // namespace AccessSql
