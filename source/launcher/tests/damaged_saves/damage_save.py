"""Damages a copy of a saved game's server state as no script can.

  damage_save.py SAVE_FOLDER OUT_FOLDER no_mob|bad_child WALKER_ID

no_mob: the walker's mob is taken out of the file (its object and its
entry in the object list), so the walker's components name an object the
file does not hold. bad_child: the walker's container gains a child entry
99999 naming object 99999. Prints the id the load must name.
"""
import shutil
import struct
import sys


def varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def fields(data):
    """(number, wire type, value) of each field of a message."""
    out, at = [], 0
    while at < len(data):
        key, at = varint(data, at)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = varint(data, at)
        elif wire == 2:
            size, at = varint(data, at)
            value, at = data[at:at + size], at + size
        elif wire == 5:
            value, at = data[at:at + 4], at + 4
        elif wire == 1:
            value, at = data[at:at + 8], at + 8
        else:
            raise ValueError('wire type %d' % wire)
        out.append((number, wire, value))
    return out


def encode_varint(value):
    out = bytearray()
    while True:
        byte, value = value & 0x7f, value >> 7
        out.append(byte | 0x80 if value else byte)
        if not value:
            return bytes(out)


def field(number, wire, value):
    key = encode_varint(number << 3 | wire)
    if wire == 0:
        return key + encode_varint(value)
    return key + encode_varint(len(value)) + value


def first(message, number):
    return next(value for n, _, value in fields(message) if n == number)


def read_save(path):
    data = open(path, 'rb').read()
    at = 0

    def frame():
        nonlocal at
        size = struct.unpack_from('<I', data, at)[0]
        at += 4 + size
        return data[at - size:at]

    header, objects_list = frame(), frame()
    count = struct.unpack_from('<I', data, at)[0]
    at += 4
    return header, objects_list, [frame() for _ in range(count)]


def write_save(path, header, objects_list, objects):
    out = b''.join(struct.pack('<I', len(f)) + f for f in (header, objects_list))
    out += struct.pack('<I', len(objects))
    out += b''.join(struct.pack('<I', len(f)) + f for f in objects)
    open(path, 'wb').write(out)


# Protocol::Object: 1 object_id, 3 value. Protocol::Value: 3 record fields
# (1 name, 2 object id), 5 map update (2 contents, 3 added: 1 key, 2 value),
# 8 reference, 100 integer, 101 string.
def object_id(obj):
    return first(obj, 1)


def record(obj):
    out = {}
    for number, _, entry in fields(first(obj, 3)):
        if number == 3:
            out[first(entry, 1).decode()] = first(entry, 2)
    return out


def map_entry(obj, name):
    update = first(first(obj, 3), 5)
    for number, _, entry in fields(update):
        if number in (2, 3):
            key = first(entry, 1)
            if any(n == 101 and v == name.encode() for n, _, v in fields(key)):
                return first(first(entry, 2), 8)
    raise KeyError(name)


def main():
    folder, out, mode, walker = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    shutil.copytree(folder, out)
    path = out + '/server_state.bin'
    header, objects_list, objects = read_save(path)
    by_id = {object_id(obj): obj for obj in objects}
    components = by_id[record(by_id[walker])['components']]
    if mode == 'no_mob':
        mob = map_entry(components, 'mob')
        objects = [obj for obj in objects if object_id(obj) != mob]
        rebuilt = b''
        for number, wire, value in fields(objects_list):
            if number == 106:  # the object list
                value = b''.join(field(n, w, entry) for n, w, entry in fields(value)
                                 if n != 1 or first(entry, 1) != mob)
            rebuilt += field(number, wire, value)
        objects_list = rebuilt
        print(mob)
    else:
        container = by_id[map_entry(components, 'entity_container')]
        children = record(container)['children']
        entry = field(1, 2, field(100, 0, 99999)) + field(2, 2, field(8, 0, 99999))
        # A field appended to a message merges into it: one more entry added.
        objects = [obj + field(3, 2, field(5, 2, field(3, 2, entry)))
                   if object_id(obj) == children else obj for obj in objects]
        print(99999)
    write_save(path, header, objects_list, objects)


main()
