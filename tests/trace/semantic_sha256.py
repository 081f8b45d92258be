#!/usr/bin/python3
"""Recomputes the semantic SHA-256 of a routing trace file from its records.

A check on the C++ writer and reader that shares none of their code: the
canonical header line is rebuilt from the header record's members, each
event's semantic projection from its parsed "semantic" member, and the
digest taken over each of them followed by a line feed. Prints the 64
lower-case hexadecimal digits.

Usage: semantic_sha256.py TRACE_FILE
"""

import hashlib
import json
import sys


def quote(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == '\\':
            out.append('\\\\')
        elif ch == '\t':
            out.append('\\t')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\r':
            out.append('\\r')
        elif code < 0x20:
            out.append('\\u%04x' % code)
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def dump(value):
    """Compact JSON in the order read; integers of any size as written."""
    if value is True:
        return 'true'
    if value is False:
        return 'false'
    if value is None:
        return 'null'
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return quote(value)
    if isinstance(value, list):
        return '[' + ','.join(dump(v) for v in value) + ']'
    return '{' + ','.join(quote(k) + ':' + dump(v) for k, v in value.items()) + '}'


def canonical_header(header):
    identity = header['identity']
    stages = []
    for stage in identity['stages']:
        item = stage['stage'] + '=' + stage['method']
        if stage.get('detail'):
            item += '(' + stage['detail'] + ')'
        stages.append(quote(item))
    members = [
        ('schema', quote(header['schema']['name'])),
        ('major', dump(header['schema']['major'])),
        ('level', quote(header['level'])),
    ]
    for key in ('source_kind', 'source_name', 'source_sha256', 'engine', 'strategy'):
        members.append((key, quote(identity[key])))
    members.append(('stages', '[' + ','.join(stages) + ']'))
    members.append(('net_ids', '[' + ','.join(str(n) for n in identity['net_ids']) + ']'))
    if identity.get('rule_scripts'):
        members.append(('rule_scripts', '[' + ','.join(quote(s) for s in identity['rule_scripts']) + ']'))
    return '{' + ','.join(quote(k) + ':' + v for k, v in members) + '}'


def main():
    with open(sys.argv[1], 'rb') as stream:
        # Raw bytes that are not UTF-8 survive the round trip unchanged.
        text = stream.read().decode('utf-8', 'surrogateescape')
    digest = hashlib.sha256()
    for line in text.split('\n'):
        line = line.rstrip('\r')
        if not line:
            continue
        record = json.loads(line)
        if record['record'] == 'header':
            piece = canonical_header(record)
        elif record['record'] == 'event':
            piece = '{"semantic":' + dump(record['semantic']) + '}'
        else:
            continue
        digest.update((piece + '\n').encode('utf-8', 'surrogateescape'))
    print(digest.hexdigest())


if __name__ == '__main__':
    main()
