#!/usr/bin/env python3
"""Does for an application what the engine's tooling does for its Windows
plugins: for each plugin package, reads its pubspec.yaml, makes
flutter/ephemeral/.plugin_symlinks/NAME point at the package (a link, or a
copy where links cannot be made), and writes the generated registrant and
plugin list into the application's flutter/ folder.

    generate_plugins.py APP_FLUTTER_DIR PACKAGE_DIR...

A package's registrant entry is derived from its pubspec: the header
<NAME/SNAKE_CASE_CLASS.h> and the function CLASSRegisterWithRegistrar, where
NAME is the package's name and CLASS its flutter.plugin.platforms.windows
pluginClass.
"""

import os
import re
import shutil
import sys

import yaml

GENERATED = "//\n//  Generated file. Do not edit.\n//\n\n// clang-format off\n\n"


def windows_plugin(package_dir):
    """(name, plugin class) from the package's pubspec.yaml."""
    path = os.path.join(package_dir, "pubspec.yaml")
    with open(path, encoding="utf-8") as file:
        pubspec = yaml.safe_load(file)
    try:
        name = pubspec["name"]
        plugin_class = pubspec["flutter"]["plugin"]["platforms"]["windows"][
            "pluginClass"]
    except (KeyError, TypeError):
        sys.exit(f"{path}: no name or no "
                 "flutter.plugin.platforms.windows.pluginClass")
    for what, value in (("name", name), ("pluginClass", plugin_class)):
        if not isinstance(value, str) or not re.fullmatch(r"[A-Za-z_]\w*",
                                                          value):
            sys.exit(f"{path}: {what} {value!r} is not an identifier")
    return name, plugin_class


def snake_case(camel):
    """QuorvanePlugin -> quorvane_plugin; HTTPClient -> http_client."""
    words = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", camel)
    words = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", words)
    return words.lower()


def link_package(links_dir, name, package_dir):
    """Points links_dir/name at the package; copies it where links fail."""
    os.makedirs(links_dir, exist_ok=True)
    link = os.path.join(links_dir, name)
    if os.path.islink(link) or os.path.isfile(link):
        os.remove(link)
    elif os.path.isdir(link):
        shutil.rmtree(link)
    try:
        os.symlink(os.path.abspath(package_dir), link,
                   target_is_directory=True)
    except OSError:  # e.g. Windows without the right to make links
        shutil.copytree(package_dir, link, symlinks=False)


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    flutter_dir, packages = argv[1], argv[2:]
    plugins = []
    for package_dir in packages:
        name, plugin_class = windows_plugin(package_dir)
        link_package(os.path.join(flutter_dir, "ephemeral", ".plugin_symlinks"),
                     name, package_dir)
        plugins.append((name, plugin_class))
    plugins.sort()

    write(os.path.join(flutter_dir, "generated_plugin_registrant.h"),
          GENERATED + "#ifndef GENERATED_PLUGIN_REGISTRANT_\n"
          "#define GENERATED_PLUGIN_REGISTRANT_\n\n"
          "#include <flutter_windows.h>\n\n"
          "#include \"plugin_registry.h\"\n\n"
          "// Registers the application's plugins.\n"
          "void RegisterPlugins(PluginRegistry* registry);\n\n"
          "#endif  // GENERATED_PLUGIN_REGISTRANT_\n")

    includes = "".join(f"#include <{name}/{snake_case(plugin_class)}.h>\n"
                       for name, plugin_class in plugins)
    calls = "".join(f"  {plugin_class}RegisterWithRegistrar(\n"
                    f"      registry->GetRegistrarForPlugin(\"{plugin_class}\"));\n"
                    for _, plugin_class in plugins)
    write(os.path.join(flutter_dir, "generated_plugin_registrant.cc"),
          GENERATED + "#include \"generated_plugin_registrant.h\"\n\n" +
          includes + "\nvoid RegisterPlugins(PluginRegistry* registry) {\n" +
          calls + "}\n")

    names = "".join(f"  {name}\n" for name, _ in plugins)
    write(os.path.join(flutter_dir, "generated_plugins.cmake"),
          "#\n# Generated file, do not edit.\n#\n\n"
          "list(APPEND FLUTTER_PLUGIN_LIST\n" + names + ")\n\n"
          "set(PLUGIN_BUNDLED_LIBRARIES)\n\n"
          "foreach(plugin ${FLUTTER_PLUGIN_LIST})\n"
          "  add_subdirectory(flutter/ephemeral/.plugin_symlinks/${plugin}/windows"
          " plugins/${plugin})\n"
          "  target_link_libraries(${BINARY_NAME} PRIVATE ${plugin}_plugin)\n"
          "  list(APPEND PLUGIN_BUNDLED_LIBRARIES $<TARGET_FILE:${plugin}_plugin>)\n"
          "  list(APPEND PLUGIN_BUNDLED_LIBRARIES ${${plugin}_bundled_libraries})\n"
          "endforeach(plugin)\n")


if __name__ == "__main__":
    main(sys.argv)
