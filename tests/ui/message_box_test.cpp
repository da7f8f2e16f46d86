// The general message boxes: the open-box registry, heights, buttons and actions.
#include <gtest/gtest.h>

#include "screen_probe.h"
#include "ui/message_box.h"
#include "window_fixture.h"

using msg::ButtonDesc;
using uitest::WindowTest;

namespace {

class MessageBoxTest : public WindowTest {};

class MessageBoxWin11Test : public WindowTest {
 protected:
  std::string profile() const override {
    return std::string("[system]\nreal_version=10.0\nreal_build=22631\n") + uitest::kPlainProfile;
  }
};

// Walks the children of "bottombar" in order. A child with a "Selection" interface adds its text,
// and any other child adds "|". Without the bar the list is empty.
std::vector<std::wstring> buttonLabels(msg::MessageBoxWindow* box) {
  std::vector<std::wstring> labels;
  auto* bar = box->FindControlAs<toolkit::Container>(L"bottombar");
  for (int i = 0; bar && i < bar->GetCount(); ++i) {
    toolkit::Control* c = bar->GetItemAt(i);
    labels.push_back(c->GetInterface(L"Selection") ? c->GetText() : L"|");
  }
  return labels;
}

}  // namespace

// Boxes are registered by their content text. A second call with another title but the same text
// returns null and opens nothing, and the open box keeps its first title.
TEST_F(MessageBoxTest, SameTextGivesOneBoxUntilItCloses) {
  EXPECT_NE(msg::showNoticeBox(nullptr, L"提示", L"同一条提示"), nullptr);
  EXPECT_EQ(msg::showNoticeBox(nullptr, L"另一个标题", L"同一条提示"), nullptr);
  ASSERT_EQ(boxes().size(), 1u);
  msg::MessageBoxWindow* box = boxes().front();
  EXPECT_EQ(text(box, L"titlelabel"), L"提示");
  EXPECT_TRUE(msg::isBoxOpen(L"同一条提示"));

  // The box's own button closes it; the text is free again.
  ASSERT_TRUE(box->ClickControl(L"closebtn"));
  // Closing goes through the UI loop, so the text is released only after pumping.
  ASSERT_TRUE(pumpUntil([&] { return boxes().empty(); }));
  EXPECT_FALSE(msg::isBoxOpen(L"同一条提示"));
  EXPECT_NE(msg::showNoticeBox(nullptr, L"提示", L"同一条提示"), nullptr);
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(MessageBoxTest, ButtonsSitInOrderBetweenTheSpacersAndRunTheirActionOnce) {
  int first = 0, second = 0;
  msg::showChoiceBox2(nullptr, L"提示", L"两个按钮", ButtonDesc(L"取消安装", [&] { ++first; }, 0),
                      ButtonDesc(L"继续安装", [&] { ++second; }, 1), nullptr);
  msg::MessageBoxWindow* box = boxWith(L"两个按钮");
  ASSERT_NE(box, nullptr);
  // Two buttons give four children: a spacer, the buttons in the order given, and a spacer.
  EXPECT_EQ(buttonLabels(box), (std::vector<std::wstring>{L"|", L"取消安装", L"继续安装", L"|"}));
  screenshot(box, "messagebox_choice");

  // The action runs during the click itself. The second check after pumping shows that closing the
  // box does not run it again.
  ASSERT_TRUE(clickBoxButton(box, L"继续安装"));
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 0);
  EXPECT_FALSE(box->IsWindowVisible());  // hidden at once, closed from the loop
  ASSERT_TRUE(pumpUntil([&] { return boxes().empty(); }));
  EXPECT_EQ(second, 1);
}

TEST_F(MessageBoxTest, ABoxWithTheSameTextOpenedFromTheActionIsNotShown) {
  // The non-null start value shows that the action really ran and received null, rather than never
  // running.
  msg::IMessageBox* reopened = reinterpret_cast<msg::IMessageBox*>(1);
  msg::showNoticeBox(nullptr, L"提示", L"再来一次",
                     ButtonDesc(L"好的", [&] { reopened = msg::showNoticeBox(nullptr, L"提示", L"再来一次"); }, 1));
  msg::MessageBoxWindow* box = boxWith(L"再来一次");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(clickBoxButton(box, L"好的"));
  // The first box is still registered while its own action runs, so the same text is refused.
  EXPECT_EQ(reopened, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return boxes().empty(); }));
}

TEST_F(MessageBoxTest, CloseButtonRunsTheCloseActionOfTheKind) {
  // Quit requests are compared with the count at the start of the test, not with zero.
  int quitBefore = msg::quitRequestCountForTest();
  // A notice box has no close action: it only closes.
  msg::showNoticeBox(nullptr, L"提示", L"只是关闭");
  ASSERT_TRUE(boxWith(L"只是关闭")->ClickControl(L"closebtn"));
  ASSERT_TRUE(pumpUntil([&] { return boxes().empty(); }));
  EXPECT_EQ(msg::quitRequestCountForTest(), quitBefore);

  // An action box ends the program from its close button, without running the button.
  bool buttonRan = false;
  msg::showActionBox(nullptr, L"安装错误", L"关闭即退出", ButtonDesc(L"联系客服", [&] { buttonRan = true; }, 1));
  ASSERT_TRUE(boxWith(L"关闭即退出")->ClickControl(L"closebtn"));
  // The quit request is counted at the click itself, with no pumping.
  EXPECT_EQ(msg::quitRequestCountForTest(), quitBefore + 1);
  EXPECT_FALSE(buttonRan);

  // An advice box runs the given action.
  int closed = 0;
  msg::showAdviceBox(nullptr, L"安装建议", L"建议", ButtonDesc(L"不，谢谢", nullptr, 0), ButtonDesc(L"好的", nullptr, 1),
                     [&] { ++closed; });
  ASSERT_TRUE(boxWith(L"建议")->ClickControl(L"closebtn"));
  EXPECT_EQ(closed, 1);
}

TEST_F(MessageBoxTest, LongTextGrowsTheBoxByTwentyPixelsPerExtraLine) {
  std::wstring longText;
  for (int i = 0; i < 12; ++i) longText += L"该目录可用空间不足，";
  msg::showNoticeBox(nullptr, L"提示", longText);
  msg::MessageBoxWindow* box = boxWith(longText);
  ASSERT_NE(box, nullptr);
  // Extra lines are the measured text width divided by 340, rounded down, where 340 is the text
  // width also checked in IconKinds. For example, a width of 1020 gives 3 extra lines, a window of
  // 280 and a layout of 244. Window and layout always differ by 36.
  int extra = box->MeasureText(1, longText).cx / 340;
  // Twelve repetitions are needed to make the growth take at least two lines.
  ASSERT_GE(extra, 2);
  EXPECT_EQ(box->GetWindowRect().height(), 220 + extra * 20);
  EXPECT_EQ(box->FindControl(L"rootLayout")->GetFixedHeight(), 184 + extra * 20);
  screenshot(box, "messagebox_long");

  // A short text keeps the layout's size.
  msg::showNoticeBox(nullptr, L"提示", L"短");
  EXPECT_EQ(boxWith(L"短")->GetWindowRect().height(), 220);
}

TEST_F(MessageBoxTest, TwoLineContentIs240HighOnWindows10) {
  msg::IMessageBox* box = msg::showWideBox(nullptr, L"提示", L"两行", ButtonDesc(L"好的", nullptr, 1));
  ASSERT_NE(box, nullptr);
  // The line count is given directly here, rather than measured from the text.
  box->setContent(L"两行", 2);
  EXPECT_EQ(boxWith(L"两行")->GetWindowRect().height(), 240);
  EXPECT_EQ(boxWith(L"两行")->FindControl(L"rootLayout")->GetFixedHeight(), 204);
}

TEST_F(MessageBoxWin11Test, TwoLineContentIs204HighOnWindows11) {
  msg::IMessageBox* box = msg::showWideBox(nullptr, L"提示", L"两行", ButtonDesc(L"好的", nullptr, 1));
  ASSERT_NE(box, nullptr);
  box->setContent(L"两行", 2);
  // Under the profile with a [system] section, the window's height equals the layout height that
  // the test above checks.
  EXPECT_EQ(boxWith(L"两行")->GetWindowRect().height(), 204);
}

TEST_F(MessageBoxTest, LinkAreaRunsItsActionAndTheBoxStays) {
  int linked = 0;
  msg::IMessageBox* box = msg::showWideBox(nullptr, L"提示", L"带链接", ButtonDesc(L"好的", nullptr, 1));
  ASSERT_NE(box, nullptr);
  box->setLink(228, 56, 100, 24, [&] { ++linked; });
  msg::MessageBoxWindow* window = boxWith(L"带链接");
  toolkit::Control* link = window->FindControl(L"linkBtn");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsVisible());
  ASSERT_TRUE(window->ClickControl(L"linkBtn"));
  EXPECT_EQ(linked, 1);
  // Posted messages are allowed to run before the check, which must still find the same registered
  // window, so a link click does not close the box.
  ASSERT_TRUE(uitest::settle());
  EXPECT_EQ(boxWith(L"带链接"), window);
}

// The link area covers the blue words wherever the box lays them out: after the box
// grows to two lines, and on both lines when the words wrap. Clicks go through the
// window's mouse input at the drawn blue pixels.
TEST_F(MessageBoxTest, LinkAreaCoversItsWordsAsTheyAreDrawn) {
  const std::wstring texts[] = {
      L"该目录可用空间不足4G，模拟器可能运行异常。<n>请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>",
      L"空间不足，请清理空间后重试，或者<c #6666FF>下载云游戏版本并在浏览器里打开它的下载页面继续</c>",
  };
  // The first text breaks with <n> before its blue words, so they fill one line. The second text's
  // blue words wrap onto two lines.
  const std::size_t lineCounts[] = {1, 2};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    int linked = 0;
    msg::IMessageBox* box = msg::showWideBox(nullptr, L"提示", texts[i], ButtonDesc(L"好的", nullptr, 1));
    ASSERT_NE(box, nullptr);
    box->setLink(228, 56, 100, 24, [&] { ++linked; });
    // The link is set before the content grows, the same order in which the space box is built in
    // the main window.
    box->setContent(texts[i], 2);
    msg::MessageBoxWindow* window = boxWith(texts[i]);
    std::shared_ptr<toolkit::Image> image = uitest::renderWindow(window);
    ASSERT_TRUE(image);
    std::vector<toolkit::Rect> words =
        uitest::blueTextLines(*image, window->FindControl(L"descriptlabel")->GetPos());
    ASSERT_EQ(words.size(), lineCounts[i]);
    int expected = 0;
    for (const toolkit::Rect& line : words) {
      // Each line is clicked 3 pixels inside both ends and in the middle, and every click must add
      // exactly one.
      for (int x : {line.left + 3, (line.left + line.right) / 2, line.right - 3}) {
        int y = (line.top + line.bottom) / 2;
        // The clicks arrive through the window's mouse input, in the order move, press, release.
        window->OnMouseMove(x, y);
        window->OnButtonDown(x, y, false);
        window->OnButtonUp(x, y);
        EXPECT_EQ(linked, ++expected) << "no link at (" << x << ", " << y << ")";
      }
    }
    // Text away from the words is no link: above the first line and before the words.
    auto [x, y] = uitest::middleOf(words.front());
    // The point 22 pixels above the first line and the point 8 pixels left of the words must not
    // hit linkBtn; no control at all also passes.
    toolkit::Control* above = window->GetRoot()->FindControlAt(x, y - 22);
    EXPECT_TRUE(above == nullptr || above->GetName() != L"linkBtn");
    toolkit::Control* before = window->GetRoot()->FindControlAt(words.front().left - 8, y);
    EXPECT_TRUE(before == nullptr || before->GetName() != L"linkBtn");
    window->DestroyWindow();
  }
}

TEST_F(MessageBoxTest, NoMorePromptReportsTheOptionState) {
  std::vector<bool> reports;
  msg::IMessageBox* box = msg::showWideBox(nullptr, L"提示", L"选项", ButtonDesc(L"好的", nullptr, 1));
  ASSERT_NE(box, nullptr);
  box->enableNoMorePrompt([&](bool selected) { reports.push_back(selected); });
  msg::MessageBoxWindow* window = boxWith(L"选项");
  auto* option = window->FindControlAs<toolkit::Option>(L"noMorePromptOpt");
  ASSERT_NE(option, nullptr);
  // Selecting the option reports nothing by itself. The single report, true, comes from the button
  // click.
  option->Selected(true);
  ASSERT_TRUE(clickBoxButton(window, L"好的"));
  EXPECT_EQ(reports, std::vector<bool>{true});
}

TEST_F(MessageBoxTest, IconKinds) {
  // Kinds 0 and 2 share the notice icon, kind 3 has its own icon, and kind 4 has none, given as an
  // empty path.
  EXPECT_EQ(msg::iconPath(0), L"common/msg_noice48.png");
  EXPECT_EQ(msg::iconPath(2), L"common/msg_noice48.png");
  EXPECT_EQ(msg::iconPath(3), L"common/msg_ok48.png");
  EXPECT_EQ(msg::iconPath(4), L"");
  // A box without an icon hides the icon and gives the text its full width.
  msg::showConfirmBox(nullptr, L"提示", L"无图标", ButtonDesc(L"取消", nullptr, 1), ButtonDesc(L"确定", nullptr, 0));
  msg::MessageBoxWindow* box = boxWith(L"无图标");
  EXPECT_FALSE(visible(box, L"msgiconimage"));
  EXPECT_EQ(box->FindControl(L"descriptlabel")->GetFixedWidth(), 340);
  msg::showNoticeBox2(nullptr, L"提示", L"有图标");
  EXPECT_EQ(boxWith(L"有图标")->FindControl(L"msgiconimage")->GetBkImage(), L"common/msg_noice48.png");
}
