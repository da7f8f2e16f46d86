// The install folder: browse, typed folder, completion and the advice boxes.
#include <gtest/gtest.h>

#include "app/qr_downloader_model.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {

// C: a solid-state drive with the most room (the proposal), D: and E: hard disks.
// E:'s quota is the parameter of the space tests.
std::string drives(int eQuotaMiB) {
  // Each section is one drive, with quota_mib as its space in MiB; the tests treat 17408 MiB as
  // the space limit.
  return "[drive C]\nfilesystem=NTFS\nssd=1\nquota_mib=60000\n"
         "[drive D]\nfilesystem=NTFS\nssd=0\nquota_mib=30000\n"
         "[drive E]\nfilesystem=NTFS\nssd=0\nquota_mib=" +
         std::to_string(eQuotaMiB) + "\n";
}

class PathTest : public WindowTest {
 protected:
  // 40000 MiB on E: is above the space limit, so the default tests only ever see the disk-type
  // advice.
  std::string profile() const override { return drives(40000); }

  // The folder dialog answers with folder.
  void chooseWithDialog(QrDownloaderMainFrame* frame, const std::wstring& folder) {
    // The fake chooser records the title and start folder, writes the given folder into out, and
    // returns true as if the user had confirmed.
    QrDownloaderMainFrame::setFolderChooserForTest(
        [folder, this](toolkit::HWND, const std::wstring& title, const std::wstring& start, std::wstring& out) {
          dialogTitle = title;
          dialogStart = start;
          out = folder;
          return true;
        });
    // The browse button is reached through the folder panel, so the panel is opened only when it
    // is not already open.
    if (!frame->userDefined()) {
      ASSERT_TRUE(frame->ClickControl(L"userdefinitionBtn"));
    }
    ASSERT_TRUE(frame->ClickControl(L"browsebtn"));
  }
  std::wstring installPath() const { return QrDownloaderModel::instance().installPath(); }

  std::wstring dialogTitle, dialogStart;
};

class SpaceAdviceTest : public PathTest, public ::testing::WithParamInterface<int> {
 protected:
  // Each parameter becomes E:'s quota in MiB.
  std::string profile() const override { return drives(GetParam()); }
};

}  // namespace

TEST_F(PathTest, ChosenFoldersAreCompleted) {
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_EQ(installPath(), L"C:\\tessaro\\Corvane9\\");
  struct Case {
    std::wstring chosen, stored;
  } cases[] = {
      {L"D:\\", L"D:\\tessaro\\Corvane9\\"},
      {L"E:\\Tessaro\\", L"E:\\Tessaro\\Corvane9\\"},
      {L"D:\\corvane\\", L"D:\\corvane\\tessaro\\Corvane9\\"},
      {L"E:\\Corvane9\\", L"E:\\Corvane9\\"},
  };
  for (const auto& c : cases) {
    chooseWithDialog(frame, c.chosen);
    EXPECT_EQ(installPath(), c.stored) << c.chosen;
    EXPECT_EQ(text(frame, L"pathedit"), c.stored);
  }
  // The last dialog still started at C:, not at the drive of the path stored before it.
  EXPECT_EQ(dialogStart, L"C:");
  EXPECT_EQ(dialogTitle, L"安装路径：");
  screenshot(frame, "page0_folder_chosen");
}

TEST_F(PathTest, TheSameFolderAgainChangesNothing) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // Forward slashes naming the current folder count as the same folder: nothing changes and no box
  // appears.
  chooseWithDialog(frame, L"C:/tessaro/Corvane9/");
  EXPECT_EQ(installPath(), L"C:\\tessaro\\Corvane9\\");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(PathTest, HardDiskAdviceNamesBothDrives) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // E: is a hard disk and C: is the solid-state proposal, so the advice box names both drives.
  chooseWithDialog(frame, L"E:\\x");
  EXPECT_EQ(installPath(), L"E:\\x\\tessaro\\Corvane9\\");
  ASSERT_EQ(boxes().size(), 1u);
  msg::MessageBoxWindow* box = boxes().front();
  EXPECT_EQ(box->content(), L"检测到E盘是机械硬盘，会使模拟器卡顿、加载慢。需要换成更流畅的固态硬盘(C盘)吗？");
  EXPECT_EQ(text(box, L"titlelabel"), L"安装建议");
  screenshot(box, "ssd_advice");

  // "好的" takes the proposal.
  ASSERT_TRUE(clickBoxButton(box, L"好的"));
  EXPECT_EQ(installPath(), L"C:\\tessaro\\Corvane9\\");
}

TEST_F(PathTest, DeclinedHardDiskAdviceKeepsTheFolder) {
  QrDownloaderMainFrame* frame = openMainFrame();
  chooseWithDialog(frame, L"E:\\x");
  ASSERT_TRUE(clickBoxButton(boxes().front(), L"不，谢谢"));
  EXPECT_EQ(installPath(), L"E:\\x\\tessaro\\Corvane9\\");
  // settle lets any queued box appear before checking that none came.
  ASSERT_TRUE(uitest::settle());
  EXPECT_TRUE(boxes().empty());  // E: has room: no space advice
}

TEST_F(PathTest, TheDialogOnTheSameDriveGivesNoAdvice) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // A folder on the current drive only logs "same path" and gives no advice.
  chooseWithDialog(frame, L"C:\\Games");
  EXPECT_EQ(installPath(), L"C:\\Games\\tessaro\\Corvane9\\");
  EXPECT_TRUE(log.contains(L"same path "));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(PathTest, ATypedFolderSkipsTheDiskTypeAdvice) {
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"userdefinitionBtn"));
  frame->FindControl(L"pathedit")->SetText(L"E:\\typed");
  // A typed folder is taken on killfocus. It is completed like a chosen one, but no disk-type
  // advice is given.
  frame->SendNotifyTo(L"pathedit", L"killfocus");
  EXPECT_EQ(installPath(), L"E:\\typed\\tessaro\\Corvane9\\");
  EXPECT_TRUE(boxes().empty());

  // A text that fails the check is stored as it is.
  frame->FindControl(L"pathedit")->SetText(L"Q:\\bad");
  // Q: is not in the profile, so the check fails and the text is stored without completion.
  frame->SendNotifyTo(L"pathedit", L"killfocus");
  EXPECT_EQ(installPath(), L"Q:\\bad");
}

TEST_P(SpaceAdviceTest, SeventeenGigabytesOrAnAdvice) {
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"userdefinitionBtn"));
  frame->FindControl(L"pathedit")->SetText(L"E:\\games");
  frame->SendNotifyTo(L"pathedit", L"killfocus");
  EXPECT_EQ(installPath(), L"E:\\games\\tessaro\\Corvane9\\");
  // 17408 MiB is 17 × 1024. 17407 MiB gives the space box, whose acceptance moves the path back to
  // the C: default, while 17408 MiB gives no box.
  if (GetParam() < 17408) {
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes().front()->content(), L"该目录磁盘空间不足，会影响安装游戏和下载资源，需要换成空间更大的C盘吗？");
    EXPECT_TRUE(log.contains(L"left 17G"));
    ASSERT_TRUE(clickBoxButton(boxes().front(), L"好的"));
    EXPECT_EQ(installPath(), L"C:\\tessaro\\Corvane9\\");
  } else {
    EXPECT_TRUE(boxes().empty());
  }
}

// The two values sit on either side of the limit.
INSTANTIATE_TEST_SUITE_P(Quota, SpaceAdviceTest, ::testing::Values(17407, 17408));
