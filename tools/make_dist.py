#!/usr/bin/env python3
"""Makes the release archive from a built launcher: dist/Fennowick-<version>-<platform>.zip with
Fennowick.exe (signed by tools/sign.sh when FW_SIGN_PKCS12 or FW_SIGN_CERT names a certificate,
else unsigned), main-application.md and SHA256SUMS; and beside it the debug file that the
executable's debug link names. The executable must pass tests/e2e/check_executable.py first.

The archive is the same bytes for the same inputs: entries in a fixed order, with the time of
SOURCE_DATE_EPOCH, else of the last commit.

Run by the build: cmake --build --preset win32 --target dist (tools/release.sh).
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = os.path.join(ROOT, 'tests', 'e2e', 'check_executable.py')
SIGN = os.path.join(ROOT, 'tools', 'sign.sh')
DOCUMENT = os.path.join(ROOT, 'docs', 'main-application.md')


def say(text):
    print(f'[dist] {text}', flush=True)


def wants_signing(environ):
    return bool(environ.get('FW_SIGN_PKCS12') or environ.get('FW_SIGN_CERT') or environ.get('FW_SIGN_KEY'))


def archive_time(environ):
    """The entries' time as a zip date: SOURCE_DATE_EPOCH, the last commit's time, or 1980."""
    epoch = environ.get('SOURCE_DATE_EPOCH')
    if not epoch:
        commit = subprocess.run(['git', '-C', ROOT, 'log', '-1', '--format=%ct'],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        epoch = commit.stdout.strip() if commit.returncode == 0 else ''
    moment = time.gmtime(int(epoch)) if epoch.isdigit() else time.gmtime(0)
    return max(moment[:6], (1980, 1, 1, 0, 0, 0))  # the zip format starts in 1980


def write_zip(path, files, date_time):
    """files: [(name in the archive, bytes, executable)]."""
    partial = path + '.partial'
    with zipfile.ZipFile(partial, 'w') as archive:
        for name, data, executable in files:
            entry = zipfile.ZipInfo(name, date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the mode below counts
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            archive.writestr(entry, data)
    os.replace(partial, path)


def make_dist(version, four, platform, exe, debug_file, out, environ):
    name = f'Fennowick-{version}-{platform}'
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out, prefix='.staging-') as staging:
        launcher = os.path.join(staging, 'Fennowick.exe')
        shutil.copyfile(exe, launcher)
        signed = wants_signing(environ)
        if signed and subprocess.run(['bash', SIGN, launcher], env=environ).returncode != 0:
            raise SystemExit('[dist] the launcher could not be signed; no archive made')
        if not signed:
            say('no FW_SIGN_PKCS12 or FW_SIGN_CERT: the launcher goes out unsigned')
        kind = 'pe32+' if platform == 'win64' else 'pe32'
        check = [sys.executable, CHECK, '--kind', kind, '--version', four, '--debug-file', debug_file]
        result = subprocess.run(check + (['--signed'] if signed else []) + [launcher],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            sys.stdout.write(result.stdout)
            raise SystemExit(f'[dist] {exe} fails the executable check; no archive made')

        with open(launcher, 'rb') as f:
            launcher_bytes = f.read()
        with open(DOCUMENT, 'rb') as f:
            document = f.read()
        files = [('Fennowick.exe', launcher_bytes, True), ('main-application.md', document, False)]
        sums = ''.join(f'{hashlib.sha256(data).hexdigest()}  {entry}\n' for entry, data, _ in files)
        files.append(('SHA256SUMS', sums.encode('ascii'), False))

        archive = os.path.join(out, f'{name}.zip')
        write_zip(archive, files, archive_time(environ))
    debug_copy = os.path.join(out, os.path.basename(debug_file))
    shutil.copyfile(debug_file, debug_copy)

    say(f'{archive}: {"signed" if signed else "UNSIGNED"} Fennowick.exe {len(launcher_bytes):,} bytes, '
        f'main-application.md, SHA256SUMS')
    say(f'{debug_copy}: the debug information, for crash analysis beside Fennowick.exe')
    return archive, debug_copy


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--version', required=True, help='the project version, as in the archive name')
    parser.add_argument('--four', required=True, help='the same as four numbers, as in the resources')
    parser.add_argument('--platform', choices=['win32', 'win64'], required=True)
    parser.add_argument('--exe', required=True, help='the built, stripped Fennowick.exe')
    parser.add_argument('--debug-file', required=True, help='its debug file')
    parser.add_argument('--out', default=os.path.join(ROOT, 'dist'))
    args = parser.parse_args(argv)
    make_dist(args.version, args.four, args.platform, args.exe, args.debug_file, args.out, dict(os.environ))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
