#!/usr/bin/env python3
"""Builds the shipped launcher twice, from two copies of this checkout in folders of different
names and lengths, and compares the unsigned Fennowick.exe and its debug file byte for byte. Each
copy builds its own MinGW libraries (tools/bootstrap.sh --libraries) from the sources that the
bootstrap of this checkout unpacked, so that a build folder leaking into them shows too; and
neither output may name the folder it was built in.

Only what the comparison needs is built: the libraries of one triplet and the target Fennowick.
The copies are removed when the builds agree and kept for a look when they differ.

Usage: reproducible.py --work-dir DIR [--preset win32]
"""
import argparse
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TRIPLETS = {'win32': 'i686-w64-mingw32', 'win64': 'x86_64-w64-mingw32'}
FOLDERS = ['a', 'second-copy-in-a-folder-with-a-longer-name']


def say(text):
    print(f'[reproducible] {text}', flush=True)


def copy_checkout(target):
    """The working tree's files that git tracks or would track, and the unpacked library sources."""
    listed = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                            stdout=subprocess.PIPE, check=True)
    for name in listed.stdout.decode().split('\0'):
        source = os.path.join(ROOT, name)
        if name and os.path.isfile(source):  # a tracked file deleted in the working tree is skipped
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(target, name))
    sources = os.path.join(ROOT, 'build', 'deps', 'src')
    for entry in os.listdir(sources):
        if os.path.isfile(os.path.join(sources, entry, '.unpacked')):
            shutil.copytree(os.path.join(sources, entry), os.path.join(target, 'build', 'deps', 'src', entry))


def build(folder, preset, log):
    copy_checkout(folder)
    steps = [['bash', 'tools/bootstrap.sh', '--libraries', TRIPLETS[preset]],
             ['cmake', '--preset', preset, '-DFW_BUILD_TESTS=OFF'],
             ['cmake', '--build', '--preset', preset, '--target', 'Fennowick']]
    for step in steps:
        if subprocess.run(step, cwd=folder, stdout=log, stderr=subprocess.STDOUT).returncode != 0:
            raise SystemExit(f'[reproducible] FAIL {" ".join(step)} in {folder}; see {log.name}')
    output = os.path.join(folder, 'build', preset)
    debug_files = sorted(f for f in os.listdir(output) if f.endswith('.debug'))
    if len(debug_files) != 1:
        raise SystemExit(f'[reproducible] FAIL expected one debug file in {output}, found {debug_files}')
    return {'Fennowick.exe': os.path.join(output, 'Fennowick.exe'),
            debug_files[0]: os.path.join(output, debug_files[0])}


def differences(first, second, folders):
    failures = []
    for name in sorted(set(first) | set(second)):
        if name not in first or name not in second:
            failures.append(f'{name} made by one build only')
            continue
        with open(first[name], 'rb') as f:
            a = f.read()
        with open(second[name], 'rb') as f:
            b = f.read()
        if a != b:
            at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            failures.append(f'{name} differs: {len(a)} and {len(b)} bytes, first difference at {at:#x}')
        for folder in folders:
            for data in (a, b):
                if folder.encode() in data:
                    failures.append(f'{name} names the build folder {folder}')
                    break
    return failures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--work-dir', required=True)
    parser.add_argument('--preset', choices=sorted(TRIPLETS), default='win32')
    args = parser.parse_args(argv)

    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    folders = [os.path.join(work, name) for name in FOLDERS]
    outputs = []
    for folder in folders:
        say(f'building in {folder}')
        with open(folder + '.log', 'w') as log:
            outputs.append(build(folder, args.preset, log))

    failures = differences(outputs[0], outputs[1], folders)
    for failure in failures:
        print(f'FAIL {failure}')
    if failures:
        print(f'the copies stay in {work} for a look (diffoscope, objdump -h, cmp -l)')
        return 1
    for name, path in outputs[0].items():
        say(f'{name}: {os.path.getsize(path):,} bytes, the same in both folders')
    shutil.rmtree(work)
    print('PASS')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
