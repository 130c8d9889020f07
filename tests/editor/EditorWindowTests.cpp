#include "editor/EditorTestSupport.h"

using namespace editortests;

namespace
{
struct EditorWindowTest : EditorFixture
{
};
} // namespace

TEST_F (EditorWindowTest, OpensAtItsFixedSizeOnTheMainPage)
{
    EXPECT_EQ (editor->getWidth (), 940);
    EXPECT_EQ (editor->getHeight (), 686);
    EXPECT_EQ (access ().currentPage (), EditorPage::main);
}
