// ReportTemplate: fills an HTML report template of the program folder and writes the report.
#include "analysis/ReportTemplate.h"

#include "platform/KrelvanError.h"
#include "platform/OutputFile.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringView>

namespace {

const QString kRowOpen = QStringLiteral("<tr>");
const QString kRowClose = QStringLiteral("</tr>");

using Piece = ReportRowPiece;

// Cuts `text` at its fields in one pass from the left: where several fields start at one
// place, the page fields (case-sensitive) come first, then the row fields (any letter case),
// each list in its order. Page fields become their escaped values within the literal pieces.
std::vector<Piece> cutAtFields(const QString& text, const std::vector<ReportField>& pageFields,
                               const std::vector<ReportField>& rowFields) {
    // The first characters of the fields, so that other characters are copied at once.
    QString starts;
    for (const auto* fields : {&pageFields, &rowFields})
        for (const ReportField& field : *fields)
            if (!field.name.isEmpty()) {
                starts += field.name.at(0).toLower();
                starts += field.name.at(0).toUpper();
            }

    std::vector<Piece> pieces(1);
    const QStringView all(text);
    qsizetype i = 0;
    while (i < text.size()) {
        if (!starts.contains(text.at(i))) {
            pieces.back().literal += text.at(i);
            ++i;
            continue;
        }
        const QStringView rest = all.mid(i);
        const ReportField* page = nullptr;
        for (const ReportField& field : pageFields) {
            if (!field.name.isEmpty() && rest.startsWith(field.name, Qt::CaseSensitive)) {
                page = &field;
                break;
            }
        }
        if (page) {
            pieces.back().literal += ReportTemplate::HtmlText(page->value);
            i += page->name.size();
            continue;
        }
        int row = -1;
        for (std::size_t k = 0; k < rowFields.size(); ++k) {
            const QString& name = rowFields[k].name;
            if (!name.isEmpty() && rest.startsWith(name, Qt::CaseInsensitive)) {
                row = static_cast<int>(k);
                break;
            }
        }
        if (row >= 0) {
            pieces.push_back({QString(), row});
            pieces.push_back({});
            i += rowFields[static_cast<std::size_t>(row)].name.size();
        } else {
            pieces.back().literal += text.at(i);
            ++i;
        }
    }
    return pieces;
}

// The pieces put together, each row field as its escaped value.
QString joinPieces(const std::vector<Piece>& pieces, const std::vector<ReportField>& rowFields) {
    QString out;
    for (const Piece& piece : pieces) {
        if (piece.field < 0) {
            out += piece.literal;
        } else {
            const ReportField& field = rowFields[static_cast<std::size_t>(piece.field)];
            out += field.markup + ReportTemplate::HtmlText(field.value);
        }
    }
    return out;
}

// Copies `text` with every field replaced by its escaped value (see cutAtFields). Inserted
// values are not searched again.
QString fillFields(const QString& text, const std::vector<ReportField>& pageFields,
                   const std::vector<ReportField>& rowFields) {
    return joinPieces(cutAtFields(text, pageFields, rowFields), rowFields);
}

void writeText(OutputFile& file, const QString& text) {
    file.write(text.toUtf8());
}

// Rows are gathered up to this size before they are written.
constexpr qsizetype kWriteChunk = 256 * 1024;

} // namespace

ReportTemplate::~ReportTemplate() {
}

ReportTemplate::ReportTemplate(ReportTemplate&&) noexcept = default;
ReportTemplate& ReportTemplate::operator=(ReportTemplate&&) noexcept = default;

QString ReportTemplate::PathOf(const QString& fileName) {
    return ProgramFolder() + fileName;
}

ReportTemplate::ReportTemplate(const QString& fileName) : m_path(PathOf(fileName)) {
    const QFileInfo info(m_path);
    if (!info.exists())
        throw KrelvanError(ReportTemplateError::TemplateNotFound,
                           QStringLiteral("File not found: ") + m_path);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throw KrelvanError(ReportTemplateError::PathFileAccess,
                           QStringLiteral("Path/File access error: ") + m_path +
                               QStringLiteral(" (") + file.errorString() + QLatin1Char(')'));
    m_raw = QString::fromUtf8(file.readAll());
}

void ReportTemplate::fillPage(const std::vector<ReportField>& pageFields,
                              const QString& keyRowField) {
    // The row is found in the template as written, so that no page value can move it.
    const qsizetype key = keyRowField.isEmpty() ? -1 : m_raw.indexOf(keyRowField);
    if (key < 0)
        throw KrelvanError(ReportTemplateError::KeyFieldMissing,
                           QStringLiteral("The field ") + keyRowField +
                               QStringLiteral(" is not in the export template ") + m_path);
    // The last "<tr>" that begins before the key field.
    const qsizetype rowStart =
        key == 0 ? -1 : m_raw.lastIndexOf(kRowOpen, key - 1, Qt::CaseInsensitive);
    const qsizetype rowClose = rowStart < 0 ? -1 : m_raw.indexOf(kRowClose, rowStart);
    if (rowStart < 0 || rowClose < 0)
        throw KrelvanError(ReportTemplateError::NoTableRow,
                           QStringLiteral("No table row (<tr> ... </tr>) encloses the field ") +
                               keyRowField + QStringLiteral(" in the export template ") + m_path);
    const qsizetype rowEnd = rowClose + kRowClose.size();

    m_pageFields = pageFields;
    m_head = fillFields(m_raw.left(rowStart), m_pageFields, {});
    m_row = m_raw.mid(rowStart, rowEnd - rowStart);
    m_rowCut.reset();
    m_tail = fillFields(m_raw.mid(rowEnd), m_pageFields, {});
    m_rows.clear();
    m_filled = true;
}

QString ReportTemplate::filledRow(const std::vector<ReportField>& rowFields) {
    // The row template is cut once for the names of the row fields, and again only when a row
    // comes with other names.
    bool sameNames = m_rowCut && m_rowFieldNames.size() == rowFields.size();
    for (std::size_t k = 0; sameNames && k < rowFields.size(); ++k)
        sameNames = m_rowFieldNames[k] == rowFields[k].name;
    if (!sameNames) {
        m_rowFieldNames.clear();
        for (const ReportField& field : rowFields)
            m_rowFieldNames.push_back(field.name);
        m_rowCut =
            std::make_shared<std::vector<Piece>>(cutAtFields(m_row, m_pageFields, rowFields));
    }
    return joinPieces(*m_rowCut, rowFields);
}

void ReportTemplate::addRow(const std::vector<ReportField>& rowFields) {
    if (m_out) {
        m_pending += filledRow(rowFields).toUtf8();
        if (m_pending.size() >= kWriteChunk) {
            m_out->write(m_pending);
            m_pending.clear();
        }
    } else
        m_rows += filledRow(rowFields);
}

void ReportTemplate::begin(const QString& outputFile) {
    auto file = std::make_unique<OutputFile>(outputFile);
    file->open();
    writeText(*file, m_filled ? m_head + m_rows : m_raw);
    m_out = std::move(file);
    m_pending.clear();
    m_rows.clear();
}

void ReportTemplate::commit() {
    if (!m_out)
        return;
    std::unique_ptr<OutputFile> file = std::move(m_out);
    m_pending += ((m_filled ? m_tail : QString()) + QStringLiteral("\r\n")).toUtf8();
    file->write(m_pending);
    m_pending.clear();
    file->commit();
}

QString ReportTemplate::text() const {
    return m_filled ? m_head + m_rows + m_tail : m_raw;
}

void ReportTemplate::write(const QString& outputFile) const {
    OutputFile::WriteWhole(outputFile, (text() + QStringLiteral("\r\n")).toUtf8());
}

QString ReportTemplate::HtmlText(const QString& value) {
    QString out = value.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}
