#!/usr/bin/env python3
"""Writes the English texts of the window as a C++ table from the Qt Linguist file, so that the
Windows program shows the same translations as the Qt one (which reads the file through lrelease).

    english_texts.py varnok-test_en.ts english_texts.inc

Each message's id is its Chinese text; a message without a finished translation is left out (the
window then shows the Chinese text, as Qt does)."""
import sys
import xml.etree.ElementTree as ElementTree


def literal(text):
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append('\\' + ch)
        elif ch == '\n':
            out.append('\\n')
        elif ord(ch) < 0x20:
            out.append('\\x%02x""' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    rows = []
    for message in ElementTree.parse(source).getroot().iter('message'):
        key = message.get('id')
        translation = message.find('translation')
        if not key or translation is None or translation.get('type') in ('unfinished', 'obsolete'):
            continue
        rows.append('    {%s, %s},' % (literal(key), literal(translation.text or '')))
    if not rows:
        sys.exit('%s: no translated message' % source)
    with open(target, 'w', encoding='utf-8', newline='\n') as out:
        out.write('// The window\'s English texts: written from %s by english_texts.py.\n'
                  % source.replace('\\', '/').split('/')[-1])
        out.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
