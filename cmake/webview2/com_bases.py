#!/usr/bin/env python3
"""Reads the engine SDK's COM header and writes two headers:

  uuids.h         the interface identifiers, so __uuidof() works with mingw-w64
  unimplemented.h for each interface a class template `unimplemented<I>` that
                  implements every method of I (not of its bases) with E_NOTIMPL

usage: com_bases.py WebView2.h OUTDIR
"""
import pathlib
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def uuid_args(text):
    parts = text.split('-')
    data4 = parts[3] + parts[4]
    bytes_ = ', '.join('0x' + data4[i:i + 2] for i in range(0, 16, 2))
    return f'0x{parts[0]}, 0x{parts[1]}, 0x{parts[2]}, {bytes_}'


def main():
    source = pathlib.Path(sys.argv[1]).read_text(encoding='utf-8', errors='replace')
    out = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    interfaces = INTERFACE.findall(source)
    if not interfaces:
        sys.exit('no interfaces found in ' + sys.argv[1])

    uuids = ['// Generated from the engine SDK header; do not edit.', '#pragma once',
             '#include <WebView2.h>', '']
    for uuid, name, _base, _body in interfaces:
        uuids.append(f'__CRT_UUID_DECL({name}, {uuid_args(uuid)})')
    (out / 'uuids.h').write_text('\n'.join(uuids) + '\n', encoding='utf-8')

    bases = ['// Generated from the engine SDK header; do not edit.', '#pragma once',
             '#include "webview2/uuids.h"', '',
             '#pragma GCC diagnostic push',
             '#pragma GCC diagnostic ignored "-Wunused-parameter"', '',
             'namespace quenfold::webview2 {', '',
             '// Implements every method of I itself with E_NOTIMPL; Base is I or a',
             '// class derived from it.', 'template <class I, class Base = I>',
             'struct unimplemented;', '']
    for _uuid, name, _base, body in interfaces:
        bases.append(f'template <class Base>\nstruct unimplemented<{name}, Base> : Base {{')
        for method, params in METHOD.findall(body):
            params = ' '.join(COMMENT.sub(' ', params).split())
            bases.append(f'  HRESULT STDMETHODCALLTYPE {method}({params}) override {{ return E_NOTIMPL; }}')
        bases.append('};\n')
    bases += ['}  // namespace quenfold::webview2', '', '#pragma GCC diagnostic pop']
    (out / 'unimplemented.h').write_text('\n'.join(bases) + '\n', encoding='utf-8')


if __name__ == '__main__':
    main()
