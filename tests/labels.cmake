# The labels of the test cases, given when ctest reads them (after the cases each program listed
# at build time, in <program>_cases):
#   unit  a case of one library's test program that takes under a second: `ctest -L unit` is the
#         quick loop of an edit;
#   e2e   a case of e2e_tests, which runs corvane-cli itself;
#   slow  a case of a second or more (below), which is then no `unit` case.
# `ctest` without a label runs them all. Measure a case's time with ctest on a quiet machine
# (`ctest -j 1`, the seconds it prints beside each case); Labels.EverySlowCaseIsATestCase fails
# when a name below belongs to no case, such as one renamed.
#
# Run with -P (as that test does), it fails when STALE names any case.
cmake_policy(VERSION 3.25)
if(CMAKE_SCRIPT_MODE_FILE)
  if(STALE)
    string(REPLACE ";" "\n  " text "${STALE}")
    message(FATAL_ERROR "tests/labels.cmake names slow cases that no test program has:\n  ${text}")
  endif()
  return()
endif()

# Measured with `ctest -j 1` (every case's own seconds) while other builds shared the machine; the
# cases added since, with the whole run's timings.
set(corvane_slow_cases
  AttachedWait.UpdatesOfManyWaitsAtOnceLoseNoEntry
  CaTrustTest.AFolderThatCannotBeOpenedFailsEveryRequestWithItsCause
  CaTrustTest.ANamedCaIsAddedToTheSystemsNotInItsPlace
  CaTrustTest.ANamedCaThatCannotBeUsedFailsEveryRequestWithItsCause
  CaTrustTest.EachFolderOfSslCertDirAddsTheAuthoritiesInIt
  CaTrustTest.EachVariableAddsTheAuthorityItNames
  CaTrustTest.WithoutTheVariablesTheServerIsNotTrusted
  ColdPreflight.TheClientJarComesBesideTheLibrariesQuietly
  CompleteMetadata.AFetchedProfileOutlivesAFailedBuild
  CompleteMetadata.EveryLoaderKindAnswersOnceThenFromTheCache
  CompleteMetadata.FailuresAreNotKept
  DistributionPackage.EachServicesChecksumIsAskedForBesideItsAddress
  DistributionPackage.MetadataAnswersThatGiveNoAddress
  DistributionPackage.MetadataQueriesCarryTheirQueryAndUserAgent
  DistributionPackage.PackagesWithoutAPublishedChecksum
  DocumentFallback.DocumentsTooLargeAtBothSourcesFailWithTheAddressAndKeepNothing
  DocumentFallback.OfficialFirstTakesTheMirrorsDocumentsWhenTheOfficialOnesAreWrong
  DocumentFallback.WrongAtBothSourcesFailsWithTheCheckAndKeepsNothing
  DocumentFallback.WrongVanillaDocumentsAtTheMirrorComeFromTheOfficialAddress
  DownloadBytesWithRetry.FaultTable
  DownloadFile.AStalledTransferIsGivenUpAndTheSecondWayTakesOver
  DownloadFile.FaultTable
  DownloadFileWithRetry.DestinationThatCannotBeWrittenIsAnIoErrorNamingIt
  DownloadFileWithRetry.DestinationsOfTheLongestNameAFileMayHave
  DownloadFileWithRetry.FaultTable
  DownloadFileWithRetry.FollowsTenRedirectsButNotEleven
  DownloadFileWithRetry.SendsOneProgressEventPerChunkOnlyToASender
  DownloadFileWithRetry.SlowButMovingSucceedsAndAStallFailsAfterTheStallLimit
  DownloadFilesParallel.InFlightGrowsFromFiftyToTheHostsLimit
  DownloadFilesParallel.StartsFiftyAtOnceInListOrder
  DownloadFilesParallel.TasksOfASourceAreBuiltAsTheyStart
  EnsureForgeInstall.AnEarlierInstallOfThisLaunchersIsRecordedWithoutARun
  EnsureForgeInstall.AnotherLaunchersFolderIsCheckedByWhatItsDocumentNames
  EnsureForgeInstall.InstallsOncePlacesTheDocumentAndRunsAgainOnlyForWhatIsGone
  FabricProfile.BuildMergesIntoVanilla
  GameInstaller.DownloadFailuresAreWrappedAndNothingBadTakesAName
  GameInstaller.EdgesOfTheCollection
  GameInstaller.FreshInstallGivesTheLayoutAndTheSecondRunFetchesNothing
  GameInstaller.LoggingConfigurationIsInstalledAndVerified
  GameInstaller.OneDestinationIsFetchedOnce
  GameInstaller.RepairsOnlyWhatIsMissingOrDamaged
  GameInstaller.TheAssetObjectsAloneThenAllButThemMakeTheWholeInstall
  HttpClient.BodiesHeldInMemoryEndAtTheirLimit
  HttpClient.DecodesCompressedBodiesUnlessTheCallerChoseAnEncoding
  HttpClient.VerifiesCertificates
  InstallerChecksumSources.OnlyTheOfficialRepositorysOwnAnswerSaysNoChecksumIsServed
  JavaResolution.HangingProbeIsEndedAndSkippedWithALine
  JavaResolution.NothingRelativeIsEverRun
  LaunchE2E.AStalledRuntimeArchiveEndsTheLaunchWithItsCause
  LaunchE2E.AccountFallbackAndALogFileThatCannotBeWritten
  LaunchE2E.AnOfficialTokenReachesTheGameButNotTheLogOrTheConsole
  LaunchE2E.DocumentsOverTlsFromAServerTheSystemDoesNotKnow
  LaunchE2E.EveryCommandsJsonOutputIsTheOneAnswerLine
  LaunchE2E.FabricColdWithJsonAnswerAndOwnLogFile
  LaunchE2E.FirstLaunchInstallsOnlyARuntimeThatMatchesWhatIsPublished
  LaunchE2E.FirstLaunchWithoutJavaDownloadsTheRuntimeAndLaterOnesReuseIt
  LaunchE2E.GameThatExitsWithOneFailsTheLaunchWithItsRecentOutput
  LaunchE2E.GameThatIgnoresTheRequestIsForcedAfterTheWaitOrOnASecondInterrupt
  LaunchE2E.InstalledInstancesLaunchOfflineOnTheMarkerAndAfterATouch
  LaunchE2E.InterruptDuringTheDownloadCancelsAndLeavesNothingPartial
  LaunchE2E.InterruptWhileTheGameRunsLetsItSaveAndTheLaunchEndsWithTheStopLine
  LaunchE2E.JavaThatCannotBeFoundOrDownloadedEndsTheLaunch
  LaunchE2E.LaterRequestsOtherThanCtrlCDuringTheWaitLetTheGameFinishSaving
  LaunchE2E.NeoForgeColdRunsTheInstallerAndLaunchesTheInstalledVersion
  LaunchE2E.NeoForgeInstanceLaunchesOfflineOnTheMarkerAndAfterATouch
  LaunchE2E.OnlyALaunchThatMakesRequestsLoadsTheNetworkLibrary
  LaunchE2E.OutputReaderThatHasGoneEndsNoLaunchHalfWay
  LaunchE2E.ProgressLineOnATerminalOnlyAndEndedBeforeTheError
  LaunchE2E.RealServicesDocumentsBringEveryRequestToTheConfiguredServer
  LaunchE2E.RealServicesDocumentsReachTheAssetObjectsAtTheConfiguredServer
  LaunchE2E.StatusShowsTheRunningGameAndStopEndsItWhileLaunchWaits
  LaunchE2E.StopOfAGameWhoseLaunchIsGoneLetsItSave
  LaunchE2E.TheInstallersOwnOutputGoesToStandardError
  LaunchE2E.TheRepairedConfigurationIsWrittenBesideTheLaunchAndBeforeItsAnswer
  LaunchE2E.VanillaColdThenOnTheMarkerThenWarmAfterATouch
  LaunchE2E.VanillaLaunchLoadsAndCallsTheNativeLibraryOfThisMachine
  LaunchFaults.EndWithTheErrorAndLeaveNothingBehind/LibraryMissing
  LaunchFaults.EndWithTheErrorAndLeaveNothingBehind/ManifestWithoutEnd
  LaunchGoldenE2E.FailingLaunch
  LaunchGoldenE2E.NeoForgeColdWithItsInstaller
  LaunchGoldenE2E.VanillaColdMarkerWarmAndForced
  LaunchInstancesE2E.AForgeClientJarCutShortOrGoneIsRepairedBeforeTheGameStarts
  LaunchInstancesE2E.ALauncherKilledWhileItPreparesDoesNotBlockTheNextLaunch
  LaunchInstancesE2E.ALauncherKilledWhileItsGameRunsStillRefusesTheSecondLaunch
  LaunchInstancesE2E.AnAliasInstanceColdThenWarmThenWarmLeavesItsNativesAlone
  LaunchInstancesE2E.AnInstallerRepositoryWithoutChecksumsInstallsUncheckedAndSaysSo
  LaunchInstancesE2E.NeoForgeKeepsItsNameAndRootAndTheSecondLaunchIsWarm
  LaunchInstancesE2E.NeoForgeLoaderFilesGoneAfterAWarmLaunchAreRepaired
  LaunchInstancesE2E.PrismInstanceInTheOlderDotMinecraftLayoutLaunchesInPlace
  LaunchInstancesE2E.TheSameInstanceTwiceIsRefusedWhileDifferentOnesRunSideBySide
  LaunchRootAlias.LongIdsStillGiveAnAliasWhoseFilesFit
  LibraryHttpClient.IsOneClientForTheProcess
  LibraryResolution.AllLookupsRunAtOnceAndKeepProfileOrder
  LibraryResolution.ChecksumAndSizeOnlyFromGoodAnswers
  LibraryResolution.LooksUpOnlyWhatTheProfileLacks
  LoadConfig.ConcurrentInPlaceWriterLosesNoAccount
  LoadConfig.UnreadableFileFailsAndChangesNothing
  LoaderInstaller.AHungInstallerIsEndedWithItsChild
  LoaderInstaller.DamagedCachedInstallersAreDownloadedOnceMore
  LoaderInstaller.EachRoadFetchesChecksAndRunsItsInstallerOnce
  LoaderInstaller.FailureTexts
  LoaderLaunchE2E.InstallerMadeLoadersStartColdWarmAndAfterThePatchedClientIsGone
  LoaderProfiles.BadProfilesFailAsUndecodableBodies
  LoaderProfiles.UnknownGameVersionFailsAtOnceAndDropsSlowLookups
  LoaderProfiles.VersionTextsArePercentEncodedInTheAddress
  LoaderWorld.TheBootstrapStandInStartsTheGameOnlyFromASoundClassPath
  LoaderWorld.TheFakeInstallerWritesExactlyTheClientOutputsOfItsProfile
  MirrorFallback.BrokenMirrorIsFollowedByTheOfficialAddressOnce
  MirrorFallback.StallAtTheMirrorThenARefusedOfficialHostEndsWithTheRefusal
  MirrorWorld.FabricAndQuiltLibrariesGetTheirChecksumsAndSizesFromItsMavens
  MirrorWorld.NeoForgeInstallerAndJavaRuntimeArchivesAreServed
  MirrorWorld.ReleaseResolvesAndEveryFileMatchesItsDocument
  NeoForgeFetch.ACachedInstallerThatCannotBeReadIsFetchedAgain
  NeoForgeFetch.AnInstallerWithoutAPublishedChecksumIsTakenUncheckedAndNoted
  NeoForgeFetch.AnInstallerWithoutEndIsRefusedAtTheInstallersLimit
  NeoForgeFetch.InstallerCacheTable
  NeoForgeFetch.OlderGameVersionsUseTheForgeArtifact
  ProgressLine.ClosingLineHoldsTheCountersAsTheStepEndedThoughTheNextBeganAtOnce
  ProgressLine.DrawsWhileAStepRunsAndClosesWhenItEnds
  QuiltProfile.QueriesAndBuild
  RepairE2E.AFailedRequestForAnyKindOfFileIsRepaired
  RepairE2E.AMarkerBesideMissingFilesIsNeverTrusted
  RepairE2E.ANulInANameIsShownEscaped
  RepairE2E.AReadOnlyInstalledFolderNamesWhereAPartCouldNotBeWrittenAgain
  RepairE2E.AStalledAssetFailsAfterTheStallLimitAndTheNextLaunchRepairs
  RepairE2E.DiskFullMidInstallFailsCleanlyAndTheNextLaunchFinishes
  RepairE2E.KilledAtAnyPointOfAColdInstallTheNextLaunchRepairs
  RepairE2E.TheMarkerAndTheDownloadEngineNameTheFolderThatRefusedTheWrite
  RunCapturedWithLimit.HangingChildAndItsDescendantsAreEnded
  RunCapturedWithLimit.OutputHeldOpenByAnOrphanEndsAtTheLimit
  RuntimeDownload.AbsurdLengthsAreRefusedBeforeTheBody
  RuntimeDownload.AddressFromAServiceMustBeHttpsOrLoopback
  RuntimeDownload.ArchiveIsVerifiedAgainstWhatTheServicePublishes
  RuntimeDownload.ConcurrentDownloadKeepsItsFolder
  RuntimeDownload.EntriesLeadingOutOfTheArchiveAreRefusedByName
  RuntimeDownload.EventsWithASender
  RuntimeDownload.FailuresKeepTheOldInstallAndLeaveNothingHalfDone
  RuntimeDownload.InstallsTheRuntimeAndReturnsItsRunnableJava
  RuntimeDownload.LaterDownloadRemovesFoldersOfEndedDownloads
  RuntimeDownload.ResolutionDownloadsWhenNothingFitsThenFindsItsOwnRuntime
  RuntimeDownload.RuntimeIsTheOneTopFolderAndOtherLayoutsAreRefused
  RuntimeDownload.RuntimeWhoseJavaDoesNotAnswerKeepsTheOldInstall
  RuntimeDownload.WindowsTargetTakesTheZipWithJavaExe
  StallLimit.MovingTransferIsNotCutByTheWholeRequestLimit
  VanillaMirror.ArgumentsOnlyLeavesTheIndexUnreadAndIsCachedApart
  VanillaMirror.AssetIndexErrorsLeaveNothingOnDisk
  VanillaMirror.FetchErrorsAndTheirTexts
  VanillaMirror.IndexFolderBlockedByAFileIsAnIoError
  VanillaMirror.IndexOnDiskIsReusedAndAStaleOneReplaced
  VanillaMirror.LegacyVersionSplitsItsSingleArgumentText
  VanillaMirror.ModernVersionIsCompleteForTheHost
  VanillaMirror.QueriesAnswerTheirPart
  VanillaMirror.UnreadableIndexIsReplacedAndAnEmptyIndexBuilds
  VanillaMirror.UnsafeIndexIdTouchesNothing
  WarmInstallScan.ALargeIndexIsReadInPartsAndNamesItsFirstMissingObject
  WarmInstallScan.EverythingTheInstallPutsInPlaceOrTheFirstMissingThingPrinted
  WarmInstallScan.TakesAnEarlyCheckOfItsOwnIndexOnly
)

set(corvane_slow_seen)
foreach(kind unit e2e)
  string(TOUPPER ${kind} KIND)
  foreach(program IN LISTS CORVANE_${KIND}_TEST_PROGRAMS)
    foreach(case IN LISTS ${program}_cases)
      if(case IN_LIST corvane_slow_cases)
        list(APPEND corvane_slow_seen "${case}")
        if(kind STREQUAL e2e)
          set_tests_properties("${case}" PROPERTIES LABELS "e2e;slow")
        else()
          set_tests_properties("${case}" PROPERTIES LABELS slow)
        endif()
      else()
        set_tests_properties("${case}" PROPERTIES LABELS ${kind})
      endif()
    endforeach()
  endforeach()
endforeach()

# On Windows the POSIX files' cases are not built, so only the other systems check the names.
set(corvane_slow_stale)
if(CORVANE_LABELS_CHECK_STALE)
  foreach(case IN LISTS corvane_slow_cases)
    if(NOT case IN_LIST corvane_slow_seen)
      list(APPEND corvane_slow_stale "${case}")
    endif()
  endforeach()
endif()
add_test(Labels.EverySlowCaseIsATestCase "${CMAKE_COMMAND}" "-DSTALE=${corvane_slow_stale}" -P
  "${CMAKE_CURRENT_LIST_FILE}")
set_tests_properties(Labels.EverySlowCaseIsATestCase PROPERTIES LABELS unit)
