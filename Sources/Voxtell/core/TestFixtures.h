#pragma once

#include <QString>

#include <optional>

namespace voxtell {

// Stand-ins that end-to-end tests plant for the real program. They are read only when the
// environment names a fixture folder (VOXTELL_TEST_FIXTURES, an absolute path to a folder the
// user owns); a normal start never sets it. The first use logs that fixtures are in effect, so
// a report read later shows that the run was not a normal one.
namespace TestFixtures {

// The absolute path of the fixture file `name` (a plain file name, no folders) when the
// fixture folder is set and holds that regular file; none otherwise.
std::optional<QString> file(const QString& name);

}  // namespace TestFixtures
}  // namespace voxtell
