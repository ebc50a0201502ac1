// Checks a package block against the product's texts: five string packages in their order, each
// text, each SKIP2 run and the END block at ID 42. Used on the host build's array and on the one
// read out of the built image.
#pragma once

#include <gtest/gtest.h>

#include "sim/StringPackage.h"
#include "support/BootMessageTexts.h"

inline void ExpectBootMessagePackages(const uint8_t* Block, size_t Size) {
  std::vector<sim::Package> Packages;
  std::string Error;
  ASSERT_TRUE(sim::ParsePackageBlock(Block, Size, Packages, Error)) << Error;
  const auto& Languages = expected::BootMessageTexts();
  ASSERT_EQ(Packages.size(), Languages.size());
  for (size_t Index = 0; Index < Languages.size(); Index++) {
    const expected::Language& Want = Languages[Index];
    SCOPED_TRACE(Want.Tag);
    sim::StringPackage Got;
    ASSERT_TRUE(sim::ParseStringPackage(Packages[Index].Bytes.data(), Packages[Index].Bytes.size(), Got, Error))
        << Error;
    EXPECT_EQ(Got.Language, Want.Tag);
    EXPECT_EQ(Got.LanguageName, 1);
    EXPECT_EQ(Got.EndId, 42);
    ASSERT_EQ(Got.Texts.size(), Want.Texts.size());
    for (const expected::Text& Text : Want.Texts) {
      SCOPED_TRACE(testing::Message() << "string " << Text.Id);
      auto Found = Got.Texts.find(static_cast<EFI_STRING_ID>(Text.Id));
      ASSERT_NE(Found, Got.Texts.end());
      EXPECT_TRUE(Found->second == expected::Utf16(Text.Utf8));
    }
    // Block by block: texts, the SKIP2 runs exactly as given, END last.
    std::vector<std::pair<int, int>> Skips;
    size_t TextBlocks = 0;
    for (const sim::StringBlock& B : Got.Blocks) {
      if (B.Type == EFI_HII_SIBT_SKIP2) Skips.emplace_back(B.FirstId, B.Count);
      if (B.Type == EFI_HII_SIBT_STRING_UCS2) TextBlocks++;
      EXPECT_TRUE(B.Type == EFI_HII_SIBT_SKIP2 || B.Type == EFI_HII_SIBT_STRING_UCS2 ||
                  B.Type == EFI_HII_SIBT_END);
    }
    EXPECT_EQ(Skips, Want.Skips);
    EXPECT_EQ(TextBlocks, Want.Texts.size());
    EXPECT_EQ(Got.Blocks.back().Type, EFI_HII_SIBT_END);
    EXPECT_EQ(Got.Blocks.size(), TextBlocks + Skips.size() + 1);
    // The package is exactly as long as its content.
    EXPECT_EQ(sim::EncodeStringPackage(Got), Packages[Index].Bytes);
  }
}
