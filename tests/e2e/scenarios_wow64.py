"""What only the shipped 32-bit launcher can show. On a 64-bit Windows it runs under WOW64 beside
64-bit programs: its process snapshot lists a 64-bit kivo.exe, which it must find, ask about,
hand links to and terminate across the boundary; and the shell that reads its link registration
and its desktop shortcut is a 64-bit program, which sees the registry's 64-bit view and reads the
link with its own IShellLinkW. A 64-bit launcher crosses no such boundary (the other scenarios
show it with its own 64-bit programs), so these run against the 32-bit launcher only."""

import os

from harness import PUBLIC_DESKTOP, check_equal, parameters_seen_by_main_application, pe_bits, scenario

COMMAND_KEY = 'HKCR\\tessaluvian\\shell\\open\\command'
# Where HKCR's keys live: the machine's classes, in the 64-bit view and in the 32-bit one.
MACHINE_CLASSES_64 = 'HKLM\\Software\\Classes\\tessaluvian\\shell\\open\\command'
MACHINE_CLASSES_32 = 'HKLM\\Software\\Wow6432Node\\Classes\\tessaluvian'

PRODUCT_CONFIG = '''<?xml version="1.0" encoding="UTF-8"?>
<config>
  <shortcut_cn>旧版快捷方式</shortcut_cn>
  <shortcut_new_cn>新版快捷方式</shortcut_new_cn>
</config>
'''


@scenario('wow64_a_64_bit_copy_is_found_asked_about_and_terminated', bits=32)
def a_64_bit_copy_is_found_asked_about_and_terminated(s):
    s.use_64_bit_main_application()
    check_equal((s.launcher_bits, pe_bits(os.path.join(s.install_path, s.MAIN_APP_NAME))), (32, 64),
                'bits of the launcher and of kivo.exe')
    copy = s.start_running_copy('old')
    old = s.running_copies()
    check_equal(len(old), 1, 'running copies before the launches')

    # Cancel: the link goes over the pipe to the 64-bit copy, which keeps running.
    answerer = s.answer_message_box('Escape')
    run = s.launch('"tessaluvian://open?id=64"')
    answerer.stop()
    check_equal(run.exit_code, 0, 'exit code of the launcher after Cancel')
    check_equal(answerer.answered, ['提示'], 'questions answered with Cancel')
    message = s.wait_for_pipe_messages(1)[0]
    check_equal((message.pid, message.data), (copy.pid, b'open?id=64"\0'), 'the copy and the bytes on the pipe')
    check_equal(s.running_copies(), old, 'copies running after Cancel')

    # OK: the 32-bit launcher opens and terminates the 64-bit copy, then starts a new one.
    answerer = s.answer_message_box('Return')
    run = s.launch('"tessaluvian://open?id=64"')
    answerer.stop()
    check_equal(run.exit_code, 0, 'exit code of the launcher after OK')
    check_equal(answerer.answered, ['提示'], 'questions answered with OK')
    check_equal([pid for pid in old if pid in s.running_copies()], [], 'the old copy still alive')
    check_equal(s.running_copy_exit_codes(timeout=10), [0], 'exit code of the terminated copy')
    start = s.wait_for_starts(2)[1]
    check_equal(start.parameters, parameters_seen_by_main_application('open?id=64"'), 'parameters of the new copy')
    check_equal(start.cwd, s.install_folder, 'current directory of the new copy')


@scenario('wow64_link_registration_read_by_a_64_bit_program', bits=32)
def link_registration_read_by_a_64_bit_program(s):
    s.registry.delete_key('HKCR\\tessaluvian')
    check_equal(s.launch('x').exit_code, 0, 'exit code of the launcher')
    command = f'"{s.launcher_path}" "%1"'
    expected = (1, 520, command.encode('utf-16-le').ljust(520, b'\0'))
    check_equal(s.read_value(COMMAND_KEY, x64=True), expected, 'the command as a 64-bit program reads it')
    check_equal(s.read_value(COMMAND_KEY), expected, 'the command as a 32-bit program reads it')
    # The classes root is shared by both views, as on Windows 7 and later: the key is written once,
    # among the machine's classes of the 64-bit view, and nothing goes to the 32-bit view's own.
    check_equal(s.registry.values(MACHINE_CLASSES_64), {'': command}, 'the machine classes of the 64-bit view')
    check_equal(s.registry.values(MACHINE_CLASSES_32), None, 'the machine classes of the 32-bit view')


@scenario('wow64_shortcut_read_by_a_64_bit_program', bits=32)
def shortcut_read_by_a_64_bit_program(s):
    # The old link as a 64-bit installer made it; the launcher renames and refreshes it, and the
    # 64-bit shell must read the same fields as the 32-bit launcher wrote them.
    old_link = PUBLIC_DESKTOP + '\\旧版快捷方式.lnk'
    new_link = PUBLIC_DESKTOP + '\\新版快捷方式.lnk'
    s.write_file(s.install_folder + '\\ProductConfig.xml', PRODUCT_CONFIG)
    s.write_file(s.install_folder + '\\kivo.ico', b'\0\0\1\0')
    s.make_link(old_link, 'C:\\Program Files\\kivo old\\Fennowick.exe', x64=True)
    check_equal(s.launch('--page 2').exit_code, 0, 'exit code of the launcher')
    s.wait_for_starts(1)
    check_equal(s.desktop_links(), ['新版快捷方式.lnk'], 'links on the all-users desktop')
    expected = {'target': s.launcher_path, 'arguments': '', 'working-folder': s.install_folder,
                'description': 'kivo', 'icon': s.install_folder + '//kivo.ico'}
    check_equal(s.read_link(new_link, x64=True), expected, 'the link as a 64-bit program reads it')
    check_equal(s.read_link(new_link), expected, 'the link as a 32-bit program reads it')
