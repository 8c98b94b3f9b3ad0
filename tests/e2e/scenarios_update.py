"""The update as a user meets it: installed whole or not at all, whatever stops it. Each scenario
leaves an update in temp\\update.zip, as the main application does, and looks at the install folder
after the launches: the complete old version or the complete new one, and nothing of ours."""

import io
import os
import time
import zipfile

from harness import Failure, check, check_equal, poll, scenario, utf16_hex

OLD = {'app\\core.dll': b'core 1.0', 'app\\lang\\en.txt': b'english 1.0', 'readme.txt': b'readme 1.0'}


def update_files(count=0):
    """The new version's files: the old ones replaced, one added in a new folder, and `count`
    more small files to make the extraction take a while."""
    files = {'app\\core.dll': b'core 2.0 ' * 500, 'app\\lang\\en.txt': b'english 2.0',
             'readme.txt': b'readme 2.0', 'plugins\\new.dll': b'a new plugin'}
    for i in range(count):
        files[f'bulk\\part{i // 500:02d}\\file{i:05d}.txt'] = (f'file {i} ' * 40).encode()
    return files


def make_zip(files, stored=()):
    data = io.BytesIO()
    with zipfile.ZipFile(data, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, content in files.items():
            method = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            archive.writestr(name.replace('\\', '/'), content, compress_type=method)
    return data.getvalue()


def install_old(s):
    for name, content in OLD.items():
        s.write_file(s.install_folder + '\\' + name, content)


def stage(s, archive):
    s.write_file(s.install_folder + '\\temp\\update.zip', archive)


def folder_files(s):
    """Every file below the install folder, relative, with \\ between folders."""
    found = {}
    top = s.install_path
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, 'rb') as f:
                found[os.path.relpath(path, top).replace('/', '\\')] = f.read()
    return found


# Files a launch itself adds: the launcher, the stand-in and its record.
OWN = ('Fennowick.exe', 'kivo.exe', 'kivo-record.txt')


def expect_version(s, expected, what):
    files = {name: content for name, content in folder_files(s).items() if name not in OWN}
    ours = [name for name in files if os.path.basename(name).lower().startswith('~fw')]
    check(not ours, f'{what}: files of ours left: {ours}')
    archives = sorted(name for name in files if name.lower() in ('update.zip', 'temp\\update.zip'))
    files = {name: content for name, content in files.items() if name.lower() not in ('update.zip', 'temp\\update.zip')}
    if files != expected:
        differ = sorted(set(files) ^ set(expected)) or sorted(n for n in files if files[n] != expected[n])
        raise Failure(f'{what}: not the expected version; differing: {differ[:5]}')
    return archives


@scenario('update_bad_crc_in_a_middle_entry')
def bad_crc_in_a_middle_entry(s):
    # One entry whose data fails its CRC-32: the archive is bad, nothing of it is installed, and it
    # is deleted. The entries before it were written, but only beside their targets.
    install_old(s)
    files = update_files()
    archive = bytearray(make_zip(files, stored=('app\\lang\\en.txt',)))
    at = archive.find(b'english 2.0')
    check(at > 0, 'the stored entry in the archive')
    archive[at] ^= 0x20
    stage(s, bytes(archive))
    s.launch('forcerun:')
    s.wait_for_starts(1)
    archives = expect_version(s, OLD, 'after the launch')
    check_equal(archives, [], 'the bad update deleted')


@scenario('update_target_held_open')
def target_held_open(s):
    # Another program holds one target open without sharing: the old version stays whole and the
    # update staged; once the program lets go, the next launch installs it whole.
    install_old(s)
    stage(s, make_zip(update_files()))
    held = s.install_folder + '\\app\\core.dll'
    release = s.helper_folder + '\\release'
    holder = s.wine.spawn([s.helper_folder + '\\probe.exe', 'hold-file', utf16_hex(held), utf16_hex(release)])
    check(poll(lambda: os.path.exists(s.unix_path(held + '.held')), 20), 'the other program holds the file')
    os.remove(s.unix_path(held + '.held'))
    s.launch('forcerun:')
    s.wait_for_starts(1)
    archives = expect_version(s, OLD, 'while the file is held')
    check_equal(archives, ['update.zip'], 'the update staged')

    s.write_file(release, b'')
    holder.wait(30)
    s.end_main_application()
    s.launch('forcerun:')
    s.wait_for_starts(2)
    new = dict(OLD, **update_files())
    check_equal(expect_version(s, new, 'after the release'), [], 'the update gone')


@scenario('update_killed_during_extraction')
def killed_during_extraction(s):
    # Wine ends every process at once while the launcher writes the new files; the next launch
    # finishes or undoes that installation and installs the update whole.
    install_old(s)
    files = update_files(count=4000)
    stage(s, make_zip(files))
    args = s._exact_run_args(s.launcher_path, ' forcerun:', 'C:\\windows')
    launcher = s.wine.spawn(args)
    bulk = s.unix_path(s.install_folder) + '/bulk'

    def writing():
        # Well into the new files: a few hundred written beside their targets.
        written = sum(name.lower().startswith('~fw') for _, _, names in os.walk(bulk) for name in names)
        return written >= 200
    check(poll(writing, 60, interval=0.01), 'the launcher writes the update')
    s.wine.kill()
    launcher.wait(30)
    left = [name for name in folder_files(s) if os.path.basename(name).lower().startswith('~fw')]
    check(left, 'the kill left an installation open')
    s.log(f'the kill left {len(left)} files of ours')
    check_equal(s.start_records(), [], 'no kivo.exe started by the killed launch')

    s.wine.start_session()
    started = time.monotonic()
    s.launch('forcerun:', timeout=120)
    s.wait_for_starts(1)
    s.log(f'the next launch took {time.monotonic() - started:.1f} s')
    new = dict(OLD, **files)
    check_equal(expect_version(s, new, 'after the next launch'), [], 'the update gone')
