#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets: small .docx packages covering the shapes
# the document layer reads, and service replies. The outputs are committed; run this
# again after changing it. Needs zip and iconv.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
docx_out="$here/corpus/fuzz_docx"
reply_out="$here/corpus/fuzz_reply"
rm -rf "$docx_out" "$reply_out"
mkdir -p "$docx_out" "$reply_out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

W=http://schemas.openxmlformats.org/wordprocessingml/2006/main
R=http://schemas.openxmlformats.org/officeDocument/2006/relationships
MAIN=application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml
DECL='<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'

# package NAME MAIN_PART_NAME XML_FILE: a minimal package around one main part.
package() {
  local name=$1 part=$2 xml=$3 dir="$scratch/$1"
  mkdir -p "$dir/_rels" "$dir/$(dirname "$part")"
  cat >"$dir/[Content_Types].xml" <<EOF
$DECL<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/$part" ContentType="$MAIN"/></Types>
EOF
  cat >"$dir/_rels/.rels" <<EOF
$DECL<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="$R/officeDocument" Target="/$part"/></Relationships>
EOF
  cp "$xml" "$dir/$part"
  # Fixed times and no extra attributes: the same input gives the same bytes.
  find "$dir" -exec touch -h -d 2024-01-01T00:00:00Z {} +
  (cd "$dir" && zip -q -X -9 -r "$docx_out/$name.docx" '[Content_Types].xml' _rels "$(dirname "$part")")
}

# doc NAME BODY: a main part with the w prefix around BODY.
doc() {
  printf '%s<w:document xmlns:w="%s" xmlns:r="%s" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" xmlns:v="urn:schemas-microsoft-com:vml"><w:body>%s<w:sectPr/></w:body></w:document>' \
    "$DECL" "$W" "$R" "$2" >"$scratch/$1.xml"
  package "$1" word/document.xml "$scratch/$1.xml"
}

doc plain '<w:p><w:r><w:t>Hello world</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"> Title </w:t></w:r></w:p><w:p/>'

doc breaks '<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:tab/><w:ptab w:relativeTo="margin" w:alignment="right" w:leader="none"/><w:noBreakHyphen/><w:softHyphen/><w:sym w:font="Wingdings" w:char="F04A"/><w:br w:type="page"/><w:br w:type="column"/><w:t>&amp;&lt;&#x4E2D;&#13;</w:t><w:t><![CDATA[x<y]]></w:t></w:r></w:p>'

doc containers '<w:p><w:hyperlink r:id="rId9"><w:r><w:t>link</w:t></w:r></w:hyperlink><w:smartTag w:uri="u" w:element="e"><w:r><w:t>tag</w:t></w:r></w:smartTag><w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple><w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t>sdt</w:t></w:r></w:sdtContent></w:sdt><w:customXml w:element="c"><w:r><w:t>cx</w:t></w:r></w:customXml><w:dir w:val="rtl"><w:bdo w:val="ltr"><w:r><w:t>bidi</w:t></w:r></w:bdo></w:dir><w:ins w:id="1" w:author="a"><w:r><w:t>ins</w:t></w:r></w:ins><w:del w:id="2" w:author="a"><w:r><w:delText>gone</w:delText></w:r></w:del><w:moveFrom><w:r><w:t>from</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>to</w:t></w:r></w:moveTo><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> DATE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>today</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:bookmarkStart w:id="0" w:name="b"/><w:bookmarkEnd w:id="0"/></w:p>'

doc drawing '<w:p><w:r><w:t>before</w:t></w:r><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>in box</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:t>choice</w:t></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>vml</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:sdt><w:sdtContent><w:p><w:r><w:t>block sdt</w:t></w:r></w:p></w:sdtContent></w:sdt>'

nested='<w:r><w:t>deep</w:t></w:r>'
for _ in $(seq 1 40); do nested="<w:hyperlink>$nested</w:hyperlink>"; done
doc nested "<w:p>$nested</w:p>"

# A main part over 1 MiB: what a long report is, and past the sizes read in one piece.
para='<w:p><w:pPr><w:jc w:val="both"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph with some text</w:t></w:r><w:r><w:t xml:space="preserve"> and more of it, </w:t></w:r><w:r><w:tab/><w:t>after a tab</w:t></w:r></w:p>'
large=""
for _ in $(seq 1 32); do large="$large$para"; done
for _ in 1 2 3 4; do large="$large$large$large$large"; done
doc large "$large<w:tbl><w:tr><w:tc>$para</w:tc></w:tr></w:tbl>$para"

# No prefix: WordprocessingML as the default namespace.
printf '%s<document xmlns="%s"><body><p><r><t>default namespace</t><br/><t>x</t></r></p></body></document>' "$DECL" "$W" >"$scratch/default.xml"
package default-namespace word/document.xml "$scratch/default.xml"

# Strict Office Open XML under another prefix, in a part with another name.
printf '%s<x:document xmlns:x="http://purl.oclc.org/ooxml/wordprocessingml/main"><x:body><x:p><x:r><x:t>strict</x:t></x:r></x:p></x:body></x:document>' "$DECL" >"$scratch/strict.xml"
package strict word/main.xml "$scratch/strict.xml"

# UTF-16 with a byte order mark.
printf '<?xml version="1.0" encoding="UTF-16"?><w:document xmlns:w="%s"><w:body><w:p><w:r><w:t>utf-16 中文</w:t></w:r></w:p></w:body></w:document>' "$W" |
  iconv -f UTF-8 -t UTF-16 >"$scratch/utf16.xml"
package utf16 word/document.xml "$scratch/utf16.xml"

# Headers, footers, notes, a comment, a table and a text box with its fallback, as
# LibreOffice writes them: the parts a run over the whole document reads.
cp "$here/../docx/fixtures/stories-libreoffice.docx" "$docx_out/stories.docx"

# Replies of the translation service.
reply() { printf '%s' "$2" >"$reply_out/$1"; }
reply success.json '{"from":"en","to":"zh","trans_result":[{"src":"apple","dst":"苹果"}]}'
reply success-escaped.json '{"from":"en","to":"zh","trans_result":[{"src":"apple","dst":"\u82f9\u679c"}]}'
reply several-results.json '{"from":"en","to":"zh","trans_result":[{"src":"a","dst":"甲"},{"src":"b","dst":"乙"}]}'
reply access-limit.json '{"error_code":"54003","error_msg":"Invalid Access Limit"}'
reply numeric-code.json '{"error_code":54001,"error_msg":"Invalid Sign"}'
reply code-and-result.json '{"error_code":"52001","error_msg":"TIMEOUT","trans_result":[{"dst":"b"}]}'
reply no-trans-result.json '{"from":"en","to":"zh"}'
reply empty-trans-result.json '{"from":"en","to":"zh","trans_result":[]}'
reply dst-number.json '{"from":"en","to":"zh","trans_result":[{"src":"a","dst":42}]}'
reply trans-result-object.json '{"from":"en","to":"zh","trans_result":{"src":"a","dst":"a"}}'
reply array.json '[{"error_code":"54003"}]'
reply html.txt '<html><body><h1>500 Internal Server Error</h1></body></html>'

ls -l "$docx_out" "$reply_out"
